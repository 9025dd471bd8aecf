/*
 * Turns a camera record into the wire's words and back, with a fixed word for each field. Unsigned
 * fields go across unchanged, signed ones as their 32-bit two's-complement pattern, and floats as
 * their IEEE bit pattern. Each strip takes four consecutive words starting at word 14.
 */
#include "RecordWords.h"

#include <cstring>

namespace camremote {

namespace {

uint32_t bitsOf(float f)
{
    uint32_t w;
    // memcpy copies the float's bits without breaking aliasing rules; 1.0f, for example, becomes
    // 0x3F800000.
    std::memcpy(&w, &f, sizeof w);
    return w;
}

float floatOf(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

int32_t s32(uint32_t w)
{
    // Reads the word as two's complement: 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(w);
}

}  // namespace

std::array<uint32_t, kParamCount> WordsOfRecord(const CCDExtendParameters& p)
{
    std::array<uint32_t, kParamCount> w{};
    w[0] = p.AdcBits;
    w[1] = static_cast<uint32_t>(p.Clock);
    w[2] = static_cast<uint32_t>(p.Pixels);
    w[3] = static_cast<uint32_t>(p.Rows);
    w[4] = p.Reserved4;
    w[5] = p.Reserved5;
    w[6] = static_cast<uint32_t>(p.Scans);
    w[7] = bitsOf(p.PrescanWait);
    w[8] = bitsOf(p.Exposure);
    w[9] = p.Reserved9;
    w[10] = p.SyncMode;
    w[11] = p.Flag;
    w[12] = p.AreaMode;
    w[13] = static_cast<uint32_t>(p.StripCount);
    // Strip s has Left, Top, Right and Bottom at words 14+4s to 17+4s, so strip 1 uses words 18 to
    // 21.
    for (size_t s = 0; s < CCD_MAX_STRIPS; ++s) {
        w[14 + 4 * s] = static_cast<uint32_t>(p.Strips[s].Left);
        w[15 + 4 * s] = static_cast<uint32_t>(p.Strips[s].Top);
        w[16 + 4 * s] = static_cast<uint32_t>(p.Strips[s].Right);
        w[17 + 4 * s] = static_cast<uint32_t>(p.Strips[s].Bottom);
    }
    w[46] = static_cast<uint32_t>(p.Reserved46);
    w[47] = p.HighSensitivity;
    w[48] = p.Capabilities;
    w[49] = bitsOf(p.ShortIntegration);
    w[50] = p.Reserved50;
    w[51] = p.Reserved51;
    w[52] = p.Reserved52;
    w[53] = p.Reserved53;
    w[54] = p.Reserved54;
    return w;
}

CCDExtendParameters RecordOfWords(const std::array<uint32_t, kParamCount>& w)
{
    CCDExtendParameters p{};
    p.AdcBits = w[0];
    p.Clock = s32(w[1]);
    p.Pixels = s32(w[2]);
    p.Rows = s32(w[3]);
    p.Reserved4 = w[4];
    p.Reserved5 = w[5];
    p.Scans = s32(w[6]);
    p.PrescanWait = floatOf(w[7]);
    p.Exposure = floatOf(w[8]);
    p.Reserved9 = w[9];
    p.SyncMode = w[10];
    // Only the low byte of word 11 is kept, so a word of 0x1FF reads as 0xFF.
    p.Flag = static_cast<uint8_t>(w[11] & 0xFFu);
    p.AreaMode = w[12];
    p.StripCount = s32(w[13]);
    for (size_t s = 0; s < CCD_MAX_STRIPS; ++s) {
        p.Strips[s].Left = s32(w[14 + 4 * s]);
        p.Strips[s].Top = s32(w[15 + 4 * s]);
        p.Strips[s].Right = s32(w[16 + 4 * s]);
        p.Strips[s].Bottom = s32(w[17 + 4 * s]);
    }
    p.Reserved46 = s32(w[46]);
    p.HighSensitivity = w[47];
    p.Capabilities = w[48];
    p.ShortIntegration = floatOf(w[49]);
    p.Reserved50 = w[50];
    p.Reserved51 = w[51];
    p.Reserved52 = w[52];
    p.Reserved53 = w[53];
    p.Reserved54 = w[54];
    return p;
}

}  // namespace camremote
