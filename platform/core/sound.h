// Sound output: the kernel's Beep and the multimedia library's WAV calls
// (sndPlaySoundW, PlaySoundW), played through ALSA.
//
// A PC has no speaker we may drive on Linux, so Beep synthesises a sine tone
// on the sound output instead. A station without sound hardware must still
// run: when there is no device to open, every call behaves as if the sound
// had played (it takes as long as the sound would, and succeeds).
//
// The output is ALSA's "default" PCM. The environment variable
// VELTAR_SOUND_DEVICE names another PCM ("null", "hw:1", ...); the value
// "none" means no device at all.
#pragma once

#include <cstddef>

#include "platform/core/win32.h"

// ---- Kernel tone -----------------------------------------------------------
// Plays a tone of freq Hz (37..32767) for ms milliseconds and returns when it
// has played. A frequency outside the range gives FALSE with last error
// ERROR_INVALID_PARAMETER. Thread-safe; tones from several threads mix or
// queue as the sound output allows.
BOOL Beep(DWORD freq, DWORD ms);

// ---- WAV playback ------------------------------------------------------------
#define SND_SYNC 0x00000000u
#define SND_ASYNC 0x00000001u
#define SND_NODEFAULT 0x00000002u
#define SND_MEMORY 0x00000004u
#define SND_LOOP 0x00000008u
#define SND_NOSTOP 0x00000010u
#define SND_PURGE 0x00000040u
#define SND_APPLICATION 0x00000080u
#define SND_NOWAIT 0x00002000u
#define SND_ALIAS 0x00010000u
#define SND_FILENAME 0x00020000u
#define SND_RESOURCE 0x00040004u
#define SND_ALIAS_ID 0x00110000u

// Plays a WAV file (PCM, 8 or 16 bits, mono or stereo). One sound plays at a
// time: a new request stops the one before. SND_SYNC returns when the sound
// has played, SND_ASYNC at once; SND_LOOP (with SND_ASYNC) repeats it until
// stopped; SND_NOSTOP gives FALSE while another sound plays. A NULL path
// stops the current sound and gives TRUE.
// A relative path is taken from the program folder ("sounds/init.wav"; '\'
// counts as '/'). There is no system default sound, so a file that cannot
// be played gives FALSE with or without SND_NODEFAULT: last error
// ERROR_FILE_NOT_FOUND (2) or another open error, ERROR_BAD_FORMAT (11) for
// a file that is not a playable WAV. Sounds from memory, resources or
// aliases are not supported (ERROR_NOT_SUPPORTED).
BOOL sndPlaySoundW(LPCWSTR sound, UINT flags);
// The module argument is ignored (no resources).
BOOL PlaySoundW(LPCWSTR sound, HANDLE module, DWORD flags);

// ---- WAV images ------------------------------------------------------------------
// Where the samples of a WAV image are and how to play them.
struct PLT_WaveFormat {
    WORD channels;       // 1 or 2
    DWORD samplesPerSec;
    WORD bitsPerSample;  // 8 (unsigned) or 16 (signed, little-endian)
    WORD blockAlign;     // bytes of one frame
    size_t dataOffset;   // first sample byte from the start of the image
    size_t dataBytes;    // whole frames only; a cut data chunk is cut here too
};

// Reads the RIFF header and chunks of a WAV image field by field. 0 and the
// format; ERROR_INVALID_PARAMETER for a NULL argument; ERROR_BAD_FORMAT for
// anything that is not a well-formed PCM WAV of the kinds above.
DWORD PLT_ParseWave(const void* image, size_t size, PLT_WaveFormat* format);
