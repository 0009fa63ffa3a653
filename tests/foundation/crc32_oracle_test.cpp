// Our CRC-32 (carry-less folds where the CPU has them, zlib's table else) checked against a plain bit-at-a-time
// CRC-32 written here from the definition. Container files travel between installations and older
// readers, so the checksum must agree with the common definition bit for bit,
// not merely with itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/tree_file.h"
#include "support/test_support.h"

namespace {

uint32_t Ours(const void* data, size_t n) {
    uint32_t acc = 0;
    CRC_Init(&acc);
    CRC_Update(&acc, data, static_cast<uint32_t>(n));
    CRC_Final(&acc);
    return acc;
}

// The definition, one bit at a time, with the complemented running value of
// the common crc32(crc, data, n) interface.
uint32_t BitCrc(uint32_t crc, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t reg = ~crc;
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int k = 0; k < 8; ++k) reg = (reg & 1) ? 0xEDB88320u ^ (reg >> 1) : reg >> 1;
    }
    return ~reg;
}

uint32_t Reference(const void* data, size_t n) { return BitCrc(0, data, n); }

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(byte(gen));
    return v;
}

uint32_t LeU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

struct FileDeleter {
    void operator()(TreeFile* f) const { TTC_FreeFile(f); }
};
using FilePtr = std::unique_ptr<TreeFile, FileDeleter>;

// Sizes around the 1 KiB block the file readers fold in, plus the edges.
TEST(Crc32Oracle, RandomBuffersMatchTheReference) {
    const size_t sizes[] = {0, 1, 2, 3, 4, 7, 8, 255, 256, 1023, 1024, 1025, 4096, 65537, 1u << 20};
    uint32_t seed = 1;
    for (size_t n : sizes) {
        for (int round = 0; round < 3; ++round) {
            const auto buf = RandomBytes(n, seed++);
            EXPECT_EQ(Ours(buf.data(), n), Reference(buf.data(), n)) << "size " << n << " round " << round;
        }
    }
}

// The folds take 256 or 64 bytes at a time, then 16, then leave the rest
// to the table: every remainder and every start within a lane must agree.
TEST(Crc32Oracle, EveryFoldRemainderAndStartMatchesTheReference) {
    const auto buf = RandomBytes(3200, 99);
    for (size_t start = 0; start < 16; start += 3)
        for (size_t n : {size_t{255}, size_t{256}, size_t{257}, size_t{271}, size_t{272}, size_t{303}, size_t{319},
                         size_t{320}, size_t{335}, size_t{1023}, size_t{1024}, size_t{1087}, size_t{1151},
                         size_t{1279}, size_t{1280}, size_t{1297}, size_t{1535}, size_t{2048 + 64 + 16 + 7},
                         size_t{3071}})
            EXPECT_EQ(Ours(buf.data() + start, n), Reference(buf.data() + start, n)) << "start " << start << " size " << n;
}

TEST(Crc32Oracle, UniformBuffersMatchTheReference) {
    for (unsigned char fill : {0x00, 0xFF, 0x55}) {
        for (size_t n : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}}) {
            const std::vector<unsigned char> buf(n, fill);
            EXPECT_EQ(Ours(buf.data(), n), Reference(buf.data(), n)) << "fill " << int(fill) << " size " << n;
        }
    }
}

// Containers are checksummed item by item as the writer emits them, so
// arbitrary splits must give what the reference gives over the whole run.
TEST(Crc32Oracle, PiecewiseUpdatesMatchTheReferenceOverTheWhole) {
    const auto buf = RandomBytes(1u << 20, 77);
    std::mt19937 gen(78);
    for (int round = 0; round < 5; ++round) {
        uint32_t acc = 0;
        CRC_Init(&acc);
        uint32_t z = 0;
        size_t at = 0;
        while (at < buf.size()) {
            const size_t piece = std::min<size_t>(buf.size() - at, gen() % 3000);
            CRC_Update(&acc, buf.data() + at, static_cast<uint32_t>(piece));
            z = BitCrc(z, buf.data() + at, piece);
            at += piece;
        }
        CRC_Final(&acc);
        EXPECT_EQ(acc, static_cast<uint32_t>(z)) << "round " << round;
        EXPECT_EQ(acc, Reference(buf.data(), buf.size()));
    }
}

TEST(Crc32Oracle, FileReadersMatchTheReference) {
    vtest::TempDir dir;
    for (size_t n : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{1} << 20}) {
        const auto buf = RandomBytes(n, static_cast<uint32_t>(n));
        const std::string path = dir.file("blob.bin");
        vtest::WriteFileBytes(path, std::string(buf.begin(), buf.end()));
        EXPECT_EQ(CRC_File(path.c_str()), Reference(buf.data(), n)) << "size " << n;

        FILE* fp = fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        const size_t skip = n / 3;
        ASSERT_EQ(fseek(fp, static_cast<long>(skip), SEEK_SET), 0);
        const size_t take = n - skip - n / 5;
        if (take) {
            EXPECT_EQ(CRC_FileRange(fp, static_cast<uint32_t>(take)), Reference(buf.data() + skip, take))
                << "size " << n;
        }
        fclose(fp);
    }
}

// A container with every kind of item in the CPART and more appended later:
// the header's CRC must be the reference CRC of exactly the CPART bytes, from the end
// of the 128-byte header for the stored CPART length, FPART left out.
TEST(Crc32Oracle, ContainerHeaderCrcIsTheReferenceCrcOfTheCpart) {
    vtest::TempDir dir;
    const std::wstring wpath = dir.wfile(L"oracle.ch");
    const std::string path = dir.file("oracle.ch");

    FilePtr f(TTC_NewFile());
    ASSERT_EQ(TTC_InitHeader(TTCS_CH, TTC_VERSION, "oracle data", "extra", f.get()), 0);

    TreeItem* info = TTC_NewParent(TTCK_NAME, "Info");
    ASSERT_EQ(TTC_AddChild(info, TTC_NewTextA(TTCK_NAME, "Sample", "Caffeine 5 mg/l")), 0);
    ASSERT_EQ(TTC_AddChild(info, TTC_NewTextW(TTCK_NAME, "Operator", L"Dvo\u0159\u00e1k")), 0);
    static const int32_t kInjection = 3;
    ASSERT_EQ(TTC_AddChild(info, TTC_NewScalar(TTCT_INT32, TTCK_NAME, "Injection", &kInjection)), 0);
    ASSERT_EQ(TTC_AddTopItem(f.get(), 1, info), 0);

    const auto noise = RandomBytes(5000, 9);
    auto* signal = static_cast<double*>(malloc(4096 * sizeof(double)));
    ASSERT_NE(signal, nullptr);
    for (int i = 0; i < 4096; ++i) signal[i] = noise[i] * 0.125 - 3.0;
    TreeItem* plot = TTC_NewParent(TTCK_NAME, "Signal");
    ASSERT_EQ(TTC_AddChild(plot, TTC_NewItem(TTCT_DOUBLE, TTCK_NAME, "Y", 4096, signal, 1)), 0);
    const uint32_t blockId = 0x00010002u;
    auto* raw = static_cast<unsigned char*>(malloc(777));
    ASSERT_NE(raw, nullptr);
    memcpy(raw, noise.data() + 4096, 777);
    ASSERT_EQ(TTC_AddChild(plot, TTC_NewItem(TTCT_UINT8, TTCK_ID, &blockId, 777, raw, 1)), 0);
    ASSERT_EQ(TTC_AddTopItem(f.get(), 1, plot), 0);

    ASSERT_EQ(TTC_SaveFile(wpath.c_str(), f.get()), 0);
    const uint32_t cpartOnly = static_cast<uint32_t>(vtest::ReadFileBytes(path).size()) - TTC_HEADER_SIZE;

    // Appended later, as a running acquisition does: must not disturb the CRC.
    auto* tail = static_cast<float*>(malloc(300 * sizeof(float)));
    ASSERT_NE(tail, nullptr);
    for (int i = 0; i < 300; ++i) tail[i] = static_cast<float>(i) * 0.5f;
    TreeItem* appended = TTC_NewItem(TTCT_FLOAT, TTCK_ID, &blockId, 300, tail, 1);
    ASSERT_NE(appended, nullptr);
    ASSERT_EQ(TTC_AppendItems(wpath.c_str(), 1, &appended), 0);
    TTC_FreeItem(appended);

    const std::string bytes = vtest::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), TTC_HEADER_SIZE + cpartOnly);
    const uint32_t cpartSize = LeU32(bytes, 120);
    const uint32_t stored = LeU32(bytes, 124);
    EXPECT_EQ(cpartSize, cpartOnly);
    EXPECT_EQ(stored, f->crc);
    EXPECT_EQ(stored, Reference(bytes.data() + TTC_HEADER_SIZE, cpartSize));
    // The FPART really is outside the covered range.
    EXPECT_NE(stored, Reference(bytes.data() + TTC_HEADER_SIZE, bytes.size() - TTC_HEADER_SIZE));

    // The in-memory checksum the writer computes agrees too.
    uint32_t reg = 0xFFFFFFFFu;
    ASSERT_EQ(TTC_CrcList(&reg, &f->cpart), 0);
    EXPECT_EQ(~reg, stored);

    // And the reader accepts it, FPART and all.
    FilePtr back(TTC_NewFile());
    EXPECT_EQ(TTC_LoadFile(wpath.c_str(), back.get(), TTCS_CH, 0), 0);
    EXPECT_EQ(back->crc, stored);
    EXPECT_EQ(TTC_HasFpart(back.get()), 1);
}

// After values are patched in place, the rewritten header must again carry
// the reference CRC of the CPART.
TEST(Crc32Oracle, UpdatedCrcAfterInPlaceEditMatchesTheReference) {
    vtest::TempDir dir;
    const std::wstring wpath = dir.wfile(L"patch.ch");
    const std::string path = dir.file("patch.ch");

    FilePtr f(TTC_NewFile());
    ASSERT_EQ(TTC_InitHeader(TTCS_CH, TTC_VERSION, "patch", nullptr, f.get()), 0);
    auto* y = static_cast<double*>(malloc(1000 * sizeof(double)));
    ASSERT_NE(y, nullptr);
    for (int i = 0; i < 1000; ++i) y[i] = i * 0.001;
    ASSERT_EQ(TTC_AddTopItem(f.get(), 1, TTC_NewItem(TTCT_DOUBLE, TTCK_NAME, "Y", 1000, y, 1)), 0);
    ASSERT_EQ(TTC_SaveFile(wpath.c_str(), f.get()), 0);

    FILE* fp = fopen(path.c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    const double patched = 42.5;
    ASSERT_EQ(fseek(fp, static_cast<long>(TTC_HEADER_SIZE + 1 + 2 + 4 + 500 * sizeof(double)), SEEK_SET), 0);
    ASSERT_EQ(fwrite(&patched, sizeof patched, 1, fp), 1u);
    ASSERT_EQ(TTC_UpdateCrc(fp, TTCS_CH), 0);
    fclose(fp);

    const std::string bytes = vtest::ReadFileBytes(path);
    const uint32_t cpartSize = LeU32(bytes, 120);
    ASSERT_EQ(cpartSize, bytes.size() - TTC_HEADER_SIZE);
    EXPECT_NE(LeU32(bytes, 124), f->crc);
    EXPECT_EQ(LeU32(bytes, 124), Reference(bytes.data() + TTC_HEADER_SIZE, cpartSize));
}

}  // namespace
