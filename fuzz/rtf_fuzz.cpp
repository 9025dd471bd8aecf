// The annotation's RTF reader: any input ends in a document (what was read before a fault is
// kept), never a crash, and the document writes as RTF that reads back to the same RTF.
#include "FuzzSupport.h"
#include "RtfCodec.h"

#include <QTextDocument>

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnsureGuiApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QTextDocument doc;
    Rtf::Read(std::string_view(reinterpret_cast<const char*>(data), size), doc);
    const std::string once = Rtf::Write(doc);
    QTextDocument again;
    fuzz::Check(Rtf::Read(once, again), "the writer's RTF reads without a fault");
    const std::string twice = Rtf::Write(again);
    if (twice != once) {
        std::fprintf(stderr, "written:\n%s\nread and written again:\n%s\n", once.c_str(), twice.c_str());
        fuzz::Fail("the writer's RTF reads back to the same RTF");
    }
    return 0;
}
