// A program that leaves a block of 4242 bytes unfreed on purpose, built as every suite is built:
// the leak check at the end must report it, so that a change of the suites' sanitizer defaults
// that turns the check off for all of them shows as a failed test.
#include <cstdlib>
#include <cstring>
#include <thread>

int main()
{
    // Made and dropped by a thread that has ended by the time of the check, so that no register or
    // stack of a live thread can still hold its address and hide it.
    std::thread([] {
        void* block = std::malloc(4242);
        std::memset(block, 1, 4242);
        // Kept from the optimiser, which would drop a block that nothing reads.
        asm volatile("" : : "r"(block) : "memory");
    }).join();
    return 0;
}
