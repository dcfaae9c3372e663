/*
 * Checks the yEnc body decoder on every kernel the CPU supports, and the CRC-32 helpers. Each
 * decode goes through run, which sizes a buffer with yencDecodeBound, decodes with one chosen
 * kernel and returns the bytes with the end state, so a later call can go on from where the first
 * stopped. Expected bytes follow the rule the cases show: a plain byte loses 42 and a byte after
 * '=' loses 106, wrapping modulo 256. Kernels the machine lacks are skipped at run time, so only
 * the supported ones are checked.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/Crc32.h"
#include "articles/YEncDecode.h"
#include "articles/YEncEncode.h"

using namespace qor;

namespace {

// Kept in one array so each test loops over all kernels; yencKernelSupported filters them at run
// time.
const YEncKernel kKernels[] = {YEncKernel::Scalar, YEncKernel::Sse2, YEncKernel::Ssse3, YEncKernel::Avx2,
                               YEncKernel::Avx512};

struct Out {
    std::string bytes;
    YEncDecodeState st;
};

// The state goes in by value and comes back updated, so a caller feeding a body in pieces hands
// each piece the previous st; only the first n bytes of buf are kept.
Out run(YEncKernel k, std::string_view in, bool unstuff, YEncDecodeState st = {}) {
    std::vector<uint8_t> buf(yencDecodeBound(in.size()));
    const size_t n = yencDecodeWith(k, in.data(), in.size(), buf.data(), st, unstuff);
    return {std::string(reinterpret_cast<const char*>(buf.data()), n), st};
}


}  // namespace

// Hand-made bodies whose decoded bytes are known, on every kernel; the
// padding puts each special spot on both sides of a 16/32-byte block edge.
TEST(YEncDecode, TableOfFaultsOnEveryKernel) {
    struct Case {
        const char* name;
        std::string in;
        bool unstuff;
        std::string want;
    };
    const std::string pad(29, 'a');
    // Each 'a' (97) decodes to 55, the character '7'.
    const std::string padOut(29, 'a' - 42);
    // '@' (64) minus 106 wraps to 214 (0xD6), 'J' to 0xE0, 'M' to 0xE3 and '}' (125) to 19 (0x13).
    // Literals are split, as "\xD6" "9:", so a following hex digit is not read into the escape. In
    // "==}" the second '=' is the escaped byte, then '}' gives 'S' (125 - 42 = 83). The last case
    // yields two bytes, so one dot is dropped as stuffing even with an escape pending across the
    // break.
    const std::vector<Case> cases = {
        {"escape at line start", "=}" + pad + "\r\n", false, std::string(1, '}' - 106) + padOut},
        {"escape at line end", pad + "=@\r\n", false, padOut + "\xD6"},
        {"escaped critical bytes", "=@=J=M=}", false, "\xD6\xE0\xE3\x13"},
        {"line split inside an escape", pad + "=\r\n}" + pad, false, padOut + std::string(1, '}' - 106) + padOut},
        {"escape across LF only", "ab=\n@cd", false, "78\xD6" "9:"},
        {"dot-stuffed line", pad + "\r\n..b" + pad, true, padOut + std::string(1, '.' - 42) + "8" + padOut},
        {"dot kept when not unstuffing", "..b", false, std::string(2, '.' - 42) + "8"},
        {"dot in mid line kept", "a.b", true, std::string("7\x04" "8", 3)},
        {"first line dot-stuffed", "..x", true, std::string(1, '.' - 42) + "N"},
        {"escaped equals sign twice", "==}", false, std::string(1, '=' - 106) + "S"},
        {"CR inside line dropped", "ab\rcd", false, "789:"},
        {"trailing escape waits", "ab=", false, "78"},
        {"stuffed dot after escape across line", "a=\r\n..", true, std::string("7", 1) + std::string(1, '.' - 106)},
    };
    // The failure message names both the case and the kernel that got it wrong.
    for (const Case& c : cases)
        for (YEncKernel k : kKernels) {
            if (!yencKernelSupported(k)) continue;
            const Out o = run(k, c.in, c.unstuff);
            EXPECT_EQ(o.bytes, c.want) << c.name << " on " << yencKernelName(k);
        }
}

TEST(YEncDecode, StateCarriesFromLineToLine) {
    // "=" ends one line, the escaped byte starts the next: one byte.
    for (YEncKernel k : kKernels) {
        if (!yencKernelSupported(k)) continue;
        YEncDecodeState st;
        Out a = run(k, "ab=", false, st);
        st = a.st;
        // The line break between the two calls is never fed to the decoder, so the new line is
        // marked by hand; the pending escape comes from a.st.
        st.lineStart = true;
        Out b = run(k, "}cd", false, st);
        EXPECT_EQ(a.bytes + b.bytes, std::string("78") + std::string(1, '}' - 106) + "9:") << yencKernelName(k);
        // The escaped '}' used up the escape, so the flag must be clear afterwards.
        EXPECT_FALSE(b.st.escape);
    }
}

// Random bodies rich in the special characters, cut at random points: all
// kernels must agree with the scalar one in bytes and end state.
TEST(YEncDecode, KernelsAgreeOnRandomInput) {
    std::mt19937 rng(12345);
    // '=' and '.' appear twice so they come up twice as often as the other specials.
    const char specials[] = {'=', '=', '\r', '\n', '.', '.', 'A', '}', '@', 'J'};
    for (int round = 0; round < 3000; ++round) {
        const size_t len = rng() % 300;
        std::string in(len, '\0');
        // Density 0 gives random bytes only; otherwise each character is a special with chance 1
        // in density*4, so density 3 gives 1 in 12.
        const int density = static_cast<int>(rng() % 6);  // 0: plain text
        for (char& c : in)
            c = (density && rng() % (density * 4) == 0) ? specials[rng() % sizeof specials]
                                                         : static_cast<char>(rng() & 0xff);
        // Both state flags are random, so kernels also start mid-escape or mid-line.
        YEncDecodeState start{static_cast<bool>(rng() & 1), static_cast<bool>(rng() & 1)};
        const bool unstuff = rng() & 1;
        const Out ref = run(YEncKernel::Scalar, in, unstuff, start);
        for (YEncKernel k : kKernels) {
            if (!yencKernelSupported(k) || k == YEncKernel::Scalar) continue;
            // Whole, then in two pieces.
            const Out whole = run(k, in, unstuff, start);
            ASSERT_EQ(whole.bytes, ref.bytes) << yencKernelName(k) << " round " << round;
            ASSERT_EQ(whole.st.escape, ref.st.escape) << round;
            ASSERT_EQ(whole.st.lineStart, ref.st.lineStart) << round;
            // The cut lies in [0, len), and is 0 for an empty body; the second piece starts from
            // the first piece's end state, so the joined bytes must equal the scalar result.
            const size_t cut = len ? rng() % len : 0;
            const Out a = run(k, std::string_view(in).substr(0, cut), unstuff, start);
            const Out b = run(k, std::string_view(in).substr(cut), unstuff, a.st);
            ASSERT_EQ(a.bytes + b.bytes, ref.bytes) << yencKernelName(k) << " round " << round << " cut " << cut;
        }
    }
}

TEST(YEncDecode, RoundTripThroughEncoder) {
    std::mt19937 rng(7);
    std::string data(100000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (bool crlf : {true, false})
        for (bool escDot : {true, false}) {
            YEncEncodeOptions opt;
            opt.crlf = crlf;
            opt.escapeLeadingDot = escDot;
            // The encoder either escapes a leading dot or dot-stuffs, never both, and the decoder
            // unstuffs only in the stuffed case.
            opt.dotStuff = !escDot;
            const std::string text = yencEncodeLines(data, opt);
            for (YEncKernel k : kKernels) {
                if (!yencKernelSupported(k)) continue;
                EXPECT_EQ(run(k, text, !escDot).bytes, data) << yencKernelName(k);
            }
        }
}

TEST(Crc32, KnownValuesAndKernelsAgree) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789"; no input gives 0.
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    std::mt19937 rng(99);
    std::string data(5000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // The lengths sit on and beside the 16, 64 and 128 byte edges, plus zero and the whole buffer.
    for (size_t len : {0, 1, 15, 16, 63, 64, 65, 127, 128, 1000, 4999, 5000}) {
        const uint32_t ref = crc32Table(0, data.data(), len);
        EXPECT_EQ(crc32Clmul(0, data.data(), len), ref) << len;
        // Continuing from a split point gives the same value.
        const size_t cut = len / 3;
        EXPECT_EQ(crc32Update(crc32Update(0, data.data(), cut), data.data() + cut, len - cut), ref) << len;
        // crc32Combine joins the CRCs of two pieces given the second piece's length; it must match
        // one pass over the whole.
        EXPECT_EQ(crc32Combine(crc32(data.data(), cut), crc32(data.data() + cut, len - cut), len - cut), ref) << len;
    }
}
