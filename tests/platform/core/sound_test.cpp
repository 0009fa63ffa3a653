/*
 * Builds small RIFF/WAVE images byte by byte, feeds them to the parser and checks the format or
 * error code it reports, then writes generated waves to temporary folders and plays them through
 * the sound calls. Nothing is listened to: playback is judged by return values, elapsed time and
 * the process's thread count. The output is chosen through an environment variable, so it has to
 * be set before the first sound call of a test. A playing sound outlives the call that started it,
 * so tests that start one in the background finish with a request that ends it.
 */
#include "platform/core/sound.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/plt_files.h"
#include "support/test_support.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds: a run of 19.9 ms reads as 19 and fails a check for at least
// 20.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}


// Low byte first whatever the host's byte order, as RIFF requires: 0x1234 is stored as 34 12.
void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
// Low half first, so 0x01020304 comes out as 04 03 02 01.
void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}

// The id must supply four characters, which is why "fmt " carries its trailing space. The size
// field counts the body without the pad byte: "abc" stores size 3 but takes 4 + 4 + 3 + 1 = 12
// bytes.
std::string Chunk(const char* id, const std::string& body, bool pad = true) {
    std::string s(id, 4);
    Put32(s, static_cast<uint32_t>(body.size()));
    s += body;
    if (pad && (body.size() & 1)) s += '\0';
    return s;
}

// Gives the 16-byte PCM layout. An align of 0 means "derive it", so two 16-bit channels get 2 * 16
// / 8 = 4; a non-zero value is stored as given, which lets a test contradict the other fields. The
// byte rate follows whichever align is used.
std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align = 0) {
    if (!align) align = static_cast<uint16_t>(channels * bits / 8);
    std::string b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    return b;
}

// A size of 0 asks for the real one, which counts "WAVE" and the chunks but not the 8 bytes before
// them. Any other value is written unchecked.
std::string Riff(const std::string& chunks, uint32_t size = 0) {
    std::string s = "RIFF";
    Put32(s, size ? size : static_cast<uint32_t>(chunks.size() + 4));
    return s + "WAVE" + chunks;
}

// A mono 16-bit WAV of `ms` milliseconds at 8000 Hz.
std::string ShortWave(unsigned ms) {
    // 8000 Hz is 8 frames per millisecond, so 30 ms gives 240 frames, or 480 bytes of data.
    const unsigned frames = 8 * ms;
    std::string data;
    // The samples climb from 0 to 7500 in steps of 500 and start over every 16 frames.
    for (unsigned i = 0; i < frames; ++i) Put16(data, static_cast<uint16_t>((i % 16) * 500));
    return Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + Chunk("data", data));
}

TEST(SoundWave, ParsesPlainPcm) {
    const std::string img = Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 8)) + Chunk("data", std::string(10, 'x')));
    PLT_WaveFormat f{};
    ASSERT_EQ(PLT_ParseWave(img.data(), img.size(), &f), 0u);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samplesPerSec, 22050u);
    EXPECT_EQ(f.bitsPerSample, 8);
    EXPECT_EQ(f.blockAlign, 2);
    // RIFF header, fmt chunk header, fmt body and data chunk header: the samples start at byte 44.
    EXPECT_EQ(f.dataOffset, 12u + 8u + 16u + 8u);
    EXPECT_EQ(f.dataBytes, 10u);
}

// The parser has to step over chunks it has no use for, both before and after the format. Missing
// the pad after "abc" would put it one byte off, and it would no longer recognise "fmt ".
TEST(SoundWave, SkipsOtherChunksWithTheirPadding) {
    // An odd-sized chunk is followed by a pad byte before the next one.
    const std::string img = Riff(Chunk("LIST", "abc") + Chunk("fmt ", FmtBody(1, 1, 8000, 16)) +
                                 Chunk("fact", "1234") + Chunk("data", std::string(6, 'y')));
    PLT_WaveFormat f{};
    ASSERT_EQ(PLT_ParseWave(img.data(), img.size(), &f), 0u);
    // Cutting the image with the reported offset and length proves that they point at the samples
    // themselves, not just that the numbers look plausible.
    EXPECT_EQ(img.substr(f.dataOffset, f.dataBytes), std::string(6, 'y'));
}

TEST(SoundWave, ExtensiblePcmIsAccepted) {
    std::string body = FmtBody(0xFFFE, 2, 44100, 16);
    Put16(body, 22);     // extra size
    Put16(body, 16);     // valid bits
    Put32(body, 3);      // channel mask
    Put32(body, 1);      // sub-format GUID: PCM
    // These bytes complete the 16-byte GUID and bring the fmt body to 40 bytes.
    body += std::string(12, '\0');
    const std::string img = Riff(Chunk("fmt ", body) + Chunk("data", std::string(8, 'z')));
    PLT_WaveFormat f{};
    ASSERT_EQ(PLT_ParseWave(img.data(), img.size(), &f), 0u);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.dataBytes, 8u);
}

TEST(SoundWave, CutDataChunkPlaysWholeFramesThatAreThere) {
    // The data chunk's header still promises 400 bytes after the cut below, so the length has to
    // be limited by what the image really holds.
    std::string img = Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16)) + Chunk("data", std::string(400, 'd')));
    img.resize(img.size() - 391);  // 9 bytes of data left: two whole 4-byte frames
    PLT_WaveFormat f{};
    ASSERT_EQ(PLT_ParseWave(img.data(), img.size(), &f), 0u);
    EXPECT_EQ(f.dataBytes, 8u);
    // A streaming writer's RIFF size of 0xFFFFFFFF is tolerated as well.
    const std::string streamed =
        Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + Chunk("data", std::string(5, 'd')), 0xFFFFFFFFu);
    ASSERT_EQ(PLT_ParseWave(streamed.data(), streamed.size(), &f), 0u);
    // The block align is 1 here, so all five bytes are whole frames. The pad byte behind them is
    // in the image but must not be counted.
    EXPECT_EQ(f.dataBytes, 5u);
}

TEST(SoundWave, MalformedImagesAreRefused) {
    const std::string data = Chunk("data", std::string(8, 'd'));
    // After the cut the chunk header still announces 16 bytes while only 12 follow.
    std::string truncatedFmt = Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)));
    truncatedFmt.resize(truncatedFmt.size() - 4);
    std::string hugeChunk = Riff(Chunk("LIST", "ab") + data);
    // Bytes 16 to 19 are the first chunk's size field, after the 12-byte RIFF header and the
    // 4-byte id. The largest size also catches wrapping arithmetic: 20 + 0xFFFFFFFF in 32 bits is
    // 19, a step backwards.
    hugeChunk[16] = '\xFF', hugeChunk[17] = '\xFF', hugeChunk[18] = '\xFF', hugeChunk[19] = '\xFF';
    // The s suffix keeps embedded zero bytes that would otherwise end the string; the "too short"
    // image is 11 bytes, one less than the RIFF header. "no channels" passes its align explicitly,
    // because deriving it from zero channels would give 0 as well.
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"empty", ""},
        {"too short", "RIFF\x04\0\0\0WAV"s},
        {"not RIFF", "RIFX" + Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + data).substr(4)},
        {"not WAVE", "RIFF\x04\0\0\0AVI "s},
        {"no fmt before data", Riff(data + Chunk("fmt ", FmtBody(1, 1, 8000, 16)))},
        {"no data", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)))},
        {"float samples", Riff(Chunk("fmt ", FmtBody(3, 1, 8000, 32)) + data)},
        {"24-bit", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 24)) + data)},
        {"three channels", Riff(Chunk("fmt ", FmtBody(1, 3, 8000, 16)) + data)},
        {"no channels", Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 16, 2)) + data)},
        {"wrong block align", Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16, 3)) + data)},
        {"zero rate", Riff(Chunk("fmt ", FmtBody(1, 1, 0, 16)) + data)},
        {"short fmt chunk", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16).substr(0, 14)) + data)},
        {"fmt chunk past the end", truncatedFmt},
        {"chunk size past the end", hugeChunk},
    };
    for (const auto& c : cases) {
        PLT_WaveFormat f{};
        EXPECT_EQ(PLT_ParseWave(c.image.data(), c.image.size(), &f), static_cast<DWORD>(ERROR_BAD_FORMAT)) << c.what;
    }
    PLT_WaveFormat f{};
    EXPECT_EQ(PLT_ParseWave(nullptr, 10, &f), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Four bytes are also too short for a wave, so this code shows that the missing output pointer
    // is reported ahead of the bad image.
    EXPECT_EQ(PLT_ParseWave("RIFF", 4, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Beep and WAV playback on each kind of output the program meets: no
// device configured, a device name that does not open, and ALSA's null PCM
// (which takes samples like a real card).
class SoundOutput : public ::testing::TestWithParam<const char*> {
protected:
    // gtest builds a new fixture for each test and parameter, so the variable is in place before
    // the body runs.
    vtest::ScopedEnv device_{"VELTAR_SOUND_DEVICE", GetParam()};
};

// The call has to take its time even where there is no device to wait for, since callers may rely
// on it as a pause. The upper limit is loose to allow for a busy machine.
TEST_P(SoundOutput, BeepLastsItsDurationAndSucceeds) {
    const auto start = Clock::now();
    EXPECT_TRUE(Beep(1000, 20));
    const long ms = ElapsedMs(start);
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 1000);
}

TEST_P(SoundOutput, ToneAboveHalfTheRateAndZeroLengthAreFine) {
    EXPECT_TRUE(Beep(30000, 10));
    const auto start = Clock::now();
    EXPECT_TRUE(Beep(440, 0));
    EXPECT_LT(ElapsedMs(start), 50);
}

TEST_P(SoundOutput, ConcurrentBeepsAllSucceed) {
    std::thread threads[4];
    BOOL results[4] = {};
    // The index is captured by value because the loop changes it while threads are starting. Each
    // thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&, i] { results[i] = Beep(2000 + 500 * i, 15); });
    for (auto& t : threads) t.join();
    for (BOOL r : results) EXPECT_TRUE(r);
}

TEST_P(SoundOutput, SyncWaveLastsItsDuration) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("s.wav"), ShortWave(30));
    const auto start = Clock::now();
    EXPECT_TRUE(sndPlaySoundW(dir.wfile(L"s.wav").c_str(), SND_SYNC | SND_NODEFAULT));
    const long ms = ElapsedMs(start);
    EXPECT_GE(ms, 30);
    EXPECT_LT(ms, 1000);
}

TEST_P(SoundOutput, AsyncWaveReturnsAtOnceAndItsThreadEnds) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("s.wav"), ShortWave(150));
    const int before = vtest::ThreadCount();
    const auto start = Clock::now();
    EXPECT_TRUE(sndPlaySoundW(dir.wfile(L"s.wav").c_str(), SND_ASYNC | SND_NODEFAULT));
    // The limit must stay below the wave's 150 ms, or a call that waited for the end would pass
    // too.
    EXPECT_LT(ElapsedMs(start), 140);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The player keeps its finished thread until the next request joins it.
    EXPECT_TRUE(sndPlaySoundW(nullptr, 0));
    EXPECT_TRUE(vtest::ThreadsBackTo(before, 1000));
}

TEST_P(SoundOutput, NullStopsALoopingSoundPromptly) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("loop.wav"), ShortWave(40));
    const int before = vtest::ThreadCount();
    ASSERT_TRUE(PlaySoundW(dir.wfile(L"loop.wav").c_str(), nullptr, SND_ASYNC | SND_LOOP | SND_FILENAME));
    // 100 ms is two and a half passes of the 40 ms wave, so a sound still playing afterwards must
    // have looped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Another sound must not cut in while it plays when asked not to.
    EXPECT_FALSE(PlaySoundW(dir.wfile(L"loop.wav").c_str(), nullptr, SND_ASYNC | SND_NOSTOP));
    const auto start = Clock::now();
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
    EXPECT_LT(ElapsedMs(start), 500);
    EXPECT_TRUE(vtest::ThreadsBackTo(before, 1000));
}

TEST_P(SoundOutput, NewSoundReplacesTheOneBefore) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("long.wav"), ShortWave(2000));
    vtest::WriteFileBytes(dir.file("short.wav"), ShortWave(20));
    const int before = vtest::ThreadCount();
    ASSERT_TRUE(sndPlaySoundW(dir.wfile(L"long.wav").c_str(), SND_ASYNC));
    const auto start = Clock::now();
    EXPECT_TRUE(sndPlaySoundW(dir.wfile(L"short.wav").c_str(), SND_SYNC));
    // Far below the 2000 ms of the first wave, so that one was cut off rather than played out
    // before the second began.
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_TRUE(vtest::ThreadsBackTo(before, 1000));
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundOutput, ::testing::Values("none", "veltar_no_such_pcm", "null"),
                         [](const auto& info) {
                             // The parameter is a char pointer; as a std::string it is compared by
                             // content, not by address.
                             std::string n = info.param;
                             return n == "veltar_no_such_pcm" ? std::string("unopenable") : n;
                         });

TEST(Sound, BeepOutsideTheFrequencyRangeFails) {
    vtest::ScopedEnv device("VELTAR_SOUND_DEVICE", "none");
    SetLastError(0);
    // 36 and 32768 lie just outside the Windows range of 37 to 32767 Hz.
    EXPECT_FALSE(Beep(36, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Beep(32768, 10));
}

TEST(Sound, UnplayableFilesFailWithTheirReason) {
    vtest::ScopedEnv device("VELTAR_SOUND_DEVICE", "none");
    vtest::TempDir dir;
    // After "WAVE" the first "junk" is read as a chunk id and the second as its size, which
    // reaches far past the end of this 20-byte file.
    vtest::WriteFileBytes(dir.file("bad.wav"), "RIFF\x10\0\0\0WAVEjunkjunk"s);
    SetLastError(0);
    EXPECT_FALSE(sndPlaySoundW(dir.wfile(L"missing.wav").c_str(), SND_SYNC));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Even an asynchronous request reports the bad format as its own result, so the file must be
    // examined before the call returns.
    EXPECT_FALSE(sndPlaySoundW(dir.wfile(L"bad.wav").c_str(), SND_ASYNC | SND_NODEFAULT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

TEST(Sound, UnsupportedRequestsFail) {
    vtest::ScopedEnv device("VELTAR_SOUND_DEVICE", "none");
    const std::string img = ShortWave(10);
    SetLastError(0);
    EXPECT_FALSE(sndPlaySoundW(reinterpret_cast<const wchar_t*>(img.data()), SND_MEMORY | SND_SYNC));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(PlaySoundW(L"SystemAsterisk", nullptr, SND_ALIAS));
    // Looping is only possible when the caller does not wait for the end.
    EXPECT_FALSE(PlaySoundW(L"x.wav", nullptr, SND_LOOP | SND_SYNC));
    // The test creates no x.wav, so this code rather than a file error shows that the flags are
    // judged before the file is looked up.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Sound, RelativeNamesComeFromTheProgramFolder) {
    vtest::ScopedEnv device("VELTAR_SOUND_DEVICE", "none");
    vtest::TempDir dir;
    // Declared after the folder and therefore destroyed before it, so the variable does not
    // outlast the folder it names.
    vtest::ScopedEnv programDir("VELTAR_PROGRAM_DIR", dir.path().c_str());
    ASSERT_EQ(mkdir(dir.file("sounds").c_str(), 0755), 0);
    vtest::WriteFileBytes(dir.file("sounds/beep.wav"), ShortWave(10));
    EXPECT_TRUE(sndPlaySoundW(L"sounds/beep.wav", SND_SYNC | SND_NODEFAULT));
    // Names written by the Windows program use backslashes.
    EXPECT_TRUE(sndPlaySoundW(L"sounds\\beep.wav", SND_SYNC | SND_NODEFAULT));
    EXPECT_FALSE(sndPlaySoundW(L"sounds/none.wav", SND_SYNC | SND_NODEFAULT));
}

}  // namespace
