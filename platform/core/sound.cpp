#include "platform/core/sound.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/plt_files.h"
#include "platform/core/shared_object.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDeviceVariable = "VELTAR_SOUND_DEVICE";
// Small enough that a stop request is heard at once, large enough that a
// loaded machine does not underrun.
constexpr unsigned kLatencyUs = 100000;
constexpr unsigned kToneRate = 48000;
constexpr double kToneAmplitude = 0.25 * 32767.0;
// A tone switched on or off at full amplitude clicks; 2 ms ramps remove that.
constexpr unsigned kFadeMs = 2;
// Files beyond this are refused rather than read whole into memory.
constexpr size_t kMaxWaveFile = 128u * 1024u * 1024u;

void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// ALSA is mapped when the first sound plays: most starts play none.
struct AlsaLib {
    decltype(&::snd_lib_error_set_handler) lib_error_set_handler;
    decltype(&::snd_pcm_open) pcm_open;
    decltype(&::snd_pcm_set_params) pcm_set_params;
    decltype(&::snd_pcm_writei) pcm_writei;
    decltype(&::snd_pcm_recover) pcm_recover;
    decltype(&::snd_pcm_drop) pcm_drop;
    decltype(&::snd_pcm_drain) pcm_drain;
    decltype(&::snd_pcm_close) pcm_close;
};

const AlsaLib* Alsa() {
    static const AlsaLib* const lib = []() -> const AlsaLib* {
        void* so = PLT_OpenSharedObject(VELTAR_ALSA_SONAME);
        if (!so) return nullptr;
        static AlsaLib l;
        const bool all = PLT_BindSymbol(so, "snd_lib_error_set_handler", l.lib_error_set_handler) &&
                         PLT_BindSymbol(so, "snd_pcm_open", l.pcm_open) &&
                         PLT_BindSymbol(so, "snd_pcm_set_params", l.pcm_set_params) &&
                         PLT_BindSymbol(so, "snd_pcm_writei", l.pcm_writei) &&
                         PLT_BindSymbol(so, "snd_pcm_recover", l.pcm_recover) &&
                         PLT_BindSymbol(so, "snd_pcm_drop", l.pcm_drop) &&
                         PLT_BindSymbol(so, "snd_pcm_drain", l.pcm_drain) &&
                         PLT_BindSymbol(so, "snd_pcm_close", l.pcm_close);
        return all ? &l : nullptr;
    }();
    return lib;
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { Alsa()->pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Opens the output for one sound; nullptr when there is none to play on,
// which every caller treats as a silent success.
Pcm OpenOutput(snd_pcm_format_t format, unsigned channels, unsigned rate) {
    const char* name = std::getenv(kDeviceVariable);
    if (!name || !*name) name = "default";
    if (std::strcmp(name, "none") == 0) return nullptr;
    const AlsaLib* alsa = Alsa();
    if (!alsa) return nullptr;

    // ALSA's configuration tree is loaded and updated on the first opens;
    // serialising them keeps concurrent first sounds from racing on it.
    static std::mutex openLock;
    std::lock_guard<std::mutex> lock(openLock);
    // Without this, a machine with no sound card prints ALSA's complaints to
    // stderr at every beep.
    static std::once_flag quiet;
    std::call_once(quiet, [alsa] { alsa->lib_error_set_handler(SilentAlsaErrors); });

    snd_pcm_t* raw = nullptr;
    if (alsa->pcm_open(&raw, name, SND_PCM_STREAM_PLAYBACK, 0) < 0 || !raw) return nullptr;
    Pcm pcm(raw);
    if (alsa->pcm_set_params(raw, format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, kLatencyUs) < 0)
        return nullptr;
    return pcm;
}

// Writes frames in blocking mode. false when the device failed beyond
// recovery (unplugged, server gone): the caller then carries on silently.
bool WriteFrames(snd_pcm_t* pcm, const unsigned char* data, snd_pcm_uframes_t frames, size_t frameBytes) {
    int failures = 0;
    while (frames > 0) {
        const snd_pcm_sframes_t n = Alsa()->pcm_writei(pcm, data, frames);
        if (n == -EAGAIN) continue;
        if (n < 0) {
            if (++failures > 3 || Alsa()->pcm_recover(pcm, static_cast<int>(n), 1) < 0) return false;
            continue;
        }
        failures = 0;
        data += static_cast<size_t>(n) * frameBytes;
        frames -= static_cast<snd_pcm_uframes_t>(n);
    }
    return true;
}

// One block of a sine tone of `total` frames starting at frame `first`,
// faded in over the first and out over the last `fade` frames.
void FillTone(int16_t* out, uint64_t first, size_t count, uint64_t total, double step, uint64_t fade) {
    for (size_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        double envelope = 1.0;
        if (n < fade) envelope = (static_cast<double>(n) + 0.5) / static_cast<double>(fade);
        const uint64_t left = total - n;  // >= 1
        if (left <= fade) envelope = std::min(envelope, (static_cast<double>(left) - 0.5) / static_cast<double>(fade));
        out[i] = static_cast<int16_t>(std::lround(kToneAmplitude * envelope * std::sin(step * static_cast<double>(n))));
    }
}

uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t ReadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A parsed WAV file ready to play.
struct Wave {
    PLT_WaveFormat format{};
    std::vector<unsigned char> image;

    const unsigned char* samples() const { return image.data() + format.dataOffset; }
    size_t frames() const { return format.dataBytes / format.blockAlign; }
    SteadyClock::duration length() const {
        return std::chrono::microseconds(static_cast<int64_t>(frames()) * 1000000 / format.samplesPerSec);
    }
};

// The file a sound name stands for: relative names are the program's own
// installed sounds, whatever the working folder is.
std::wstring ResolveSoundPath(const wchar_t* name) {
    std::wstring path(name);
    if (!path.empty() && path[0] == L'/') return path;
    for (wchar_t& c : path)
        if (c == L'\\') c = L'/';
    return PLT_GetProgramDir() + path;
}

// 0 and the loaded sound, or a Windows error number.
DWORD LoadWave(const wchar_t* name, Wave& wave) {
    const std::wstring path = ResolveSoundPath(name);
    FILE* raw = PLT_wfopen(path.c_str(), L"rb");
    if (!raw) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    std::unique_ptr<FILE, int (*)(FILE*)> file(raw, fclose);

    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file.get())) > 0) {
        if (wave.image.size() + got > kMaxWaveFile) return ERROR_NOT_ENOUGH_MEMORY;
        wave.image.insert(wave.image.end(), block, block + got);
    }
    if (ferror(file.get())) return ERROR_READ_FAULT;
    return PLT_ParseWave(wave.image.data(), wave.image.size(), &wave.format);
}

// The one sound of the process that sndPlaySoundW/PlaySoundW manage.
class Player {
public:
    ~Player() { StopCurrent(); }

    BOOL Play(const wchar_t* name, DWORD flags) {
        std::unique_lock<std::mutex> calls(callLock_);
        if (!name) {
            StopCurrent();
            return TRUE;
        }
        if ((flags & SND_LOOP) && !(flags & SND_ASYNC)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if ((flags & SND_NOSTOP) && active_.load() > 0) return FALSE;
        if ((flags & SND_MEMORY) || ((flags & SND_ALIAS) && !(flags & SND_FILENAME))) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        // A new request silences the old sound even when the new file turns
        // out unplayable, as one would expect from pressing a button again.
        StopCurrent();
        auto wave = std::make_shared<Wave>();
        const DWORD error = LoadWave(name, *wave);
        if (error) {
            SetLastError(error);
            return FALSE;
        }

        const uint64_t generation = generation_.load();
        const bool loop = (flags & SND_LOOP) && wave->frames() > 0;
        ++active_;
        if (flags & SND_ASYNC) {
            try {
                worker_ = std::thread([this, wave, generation, loop] { Perform(*wave, generation, loop); });
            } catch (...) {
                --active_;
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            return TRUE;
        }
        // A synchronous sound plays on the caller's thread without holding
        // the call lock, so another thread can still stop it.
        calls.unlock();
        Perform(*wave, generation, false);
        return TRUE;
    }

private:
    bool Stopped(uint64_t generation) const { return generation_.load() != generation; }

    // Waits until `until` or a stop; true when stopped.
    bool WaitOrStop(SteadyClock::time_point until, uint64_t generation) {
        std::unique_lock<std::mutex> lock(waitLock_);
        return waitCv_.wait_until(lock, until, [&] { return Stopped(generation); });
    }

    void Perform(const Wave& wave, uint64_t generation, bool loop) {
        const PLT_WaveFormat& f = wave.format;
        Pcm pcm = OpenOutput(f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE, f.channels,
                             f.samplesPerSec);
        const snd_pcm_uframes_t block = std::max<snd_pcm_uframes_t>(f.samplesPerSec / 50, 1);
        bool stopped = false;
        do {
            const SteadyClock::time_point start = SteadyClock::now();
            size_t done = 0;
            while (pcm && done < wave.frames() && !(stopped = Stopped(generation))) {
                const size_t n = std::min<size_t>(block, wave.frames() - done);
                if (!WriteFrames(pcm.get(), wave.samples() + done * f.blockAlign, n, f.blockAlign)) pcm.reset();
                done += n;
            }
            // Keeps the sound's own length also when the output takes the
            // samples faster than it plays them, or when there is no output.
            if (!stopped) stopped = WaitOrStop(start + wave.length(), generation);
        } while (loop && !stopped);
        if (pcm) {
            if (stopped)
                Alsa()->pcm_drop(pcm.get());
            else
                Alsa()->pcm_drain(pcm.get());
        }
        --active_;
    }

    void StopCurrent() {
        {
            std::lock_guard<std::mutex> lock(waitLock_);
            ++generation_;
        }
        waitCv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    std::mutex callLock_;  // one request at a time owns worker_
    std::mutex waitLock_;
    std::condition_variable waitCv_;
    std::atomic<uint64_t> generation_{0};  // bumped to stop whatever plays
    std::atomic<int> active_{0};           // sounds now playing, sync or async
    std::thread worker_;
};

Player& ThePlayer() {
    static Player player;
    return player;
}

}  // namespace

BOOL Beep(DWORD freq, DWORD ms) {
    if (freq < 37 || freq > 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(ms);
    if (ms == 0) return TRUE;

    if (Pcm pcm = OpenOutput(SND_PCM_FORMAT_S16_LE, 1, kToneRate)) {
        const uint64_t total = static_cast<uint64_t>(ms) * kToneRate / 1000;
        const uint64_t fade = std::min<uint64_t>(kToneRate * kFadeMs / 1000, total / 3);
        // Above half the rate the tone would fold back as an audible alias.
        const double step = freq * 2.0 < kToneRate ? 2.0 * M_PI * freq / kToneRate : 0.0;
        std::vector<int16_t> block(kToneRate / 50);
        bool ok = true;
        for (uint64_t first = 0; ok && first < total; first += block.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), total - first));
            FillTone(block.data(), first, n, total, step, fade);
            ok = WriteFrames(pcm.get(), reinterpret_cast<const unsigned char*>(block.data()), n, sizeof(int16_t));
        }
        if (ok) Alsa()->pcm_drain(pcm.get());
    }
    // Callers time their patterns by Beep's return, so it lasts as long as
    // the tone also when the output swallowed it at once or there was none.
    std::this_thread::sleep_until(end);
    return TRUE;
}

BOOL PlaySoundW(LPCWSTR sound, HANDLE, DWORD flags) { return ThePlayer().Play(sound, flags); }

BOOL sndPlaySoundW(LPCWSTR sound, UINT flags) { return ThePlayer().Play(sound, flags); }

DWORD PLT_ParseWave(const void* image, size_t size, PLT_WaveFormat* format) {
    if (!image || !format) return ERROR_INVALID_PARAMETER;
    const auto* p = static_cast<const unsigned char*>(image);
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return ERROR_BAD_FORMAT;
    // Streaming writers leave the RIFF size too large (or 0xFFFFFFFF); what
    // is in the image is what counts.
    const size_t riffEnd = static_cast<size_t>(ReadLe32(p + 4)) + 8;
    const size_t end = riffEnd >= 12 && riffEnd < size ? riffEnd : size;

    PLT_WaveFormat f{};
    bool haveFormat = false;
    size_t pos = 12;
    while (end - pos >= 8) {
        const unsigned char* id = p + pos;
        const size_t chunk = ReadLe32(p + pos + 4);
        const size_t body = pos + 8;
        const size_t avail = end - body;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (chunk < 16 || chunk > avail) return ERROR_BAD_FORMAT;
            const unsigned char* b = p + body;
            const uint16_t tag = ReadLe16(b);
            f.channels = ReadLe16(b + 2);
            f.samplesPerSec = ReadLe32(b + 4);
            f.blockAlign = ReadLe16(b + 12);
            f.bitsPerSample = ReadLe16(b + 14);
            bool pcm = tag == 1;
            // WAVE_FORMAT_EXTENSIBLE: PCM when the sub-format GUID starts with 1.
            if (tag == 0xFFFE && chunk >= 40) pcm = ReadLe32(b + 24) == 1 && ReadLe16(b + 18) == f.bitsPerSample;
            if (!pcm) return ERROR_BAD_FORMAT;
            if (f.channels < 1 || f.channels > 2) return ERROR_BAD_FORMAT;
            if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return ERROR_BAD_FORMAT;
            if (f.blockAlign != f.channels * f.bitsPerSample / 8) return ERROR_BAD_FORMAT;
            if (f.samplesPerSec < 1000 || f.samplesPerSec > 384000) return ERROR_BAD_FORMAT;
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) return ERROR_BAD_FORMAT;
            // A file cut short still plays what it holds.
            const size_t bytes = std::min(chunk, avail);
            f.dataOffset = body;
            f.dataBytes = bytes - bytes % f.blockAlign;
            *format = f;
            return 0;
        }
        if (chunk > avail) return ERROR_BAD_FORMAT;
        pos = body + chunk;
        if ((chunk & 1) && pos < end) ++pos;  // chunks are padded to even sizes
    }
    return ERROR_BAD_FORMAT;
}
