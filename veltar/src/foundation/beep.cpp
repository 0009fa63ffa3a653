#include "foundation/beep.h"

#include <cstdlib>

#include "platform/core/sound.h"

namespace {

struct Tone {
    DWORD frequency;
    DWORD duration;
};

// Plays tones one after another with a pause between each two.
void PlayPattern(const Tone* tones, int count, DWORD pause) {
    for (int i = 0; i < count; ++i) {
        if (i > 0) Sleep(pause);
        Beep(tones[i].frequency, tones[i].duration);
    }
}

}  // namespace

int BEEP_PlayAsync(DWORD frequency, DWORD duration) {
    auto* request = static_cast<BeepRequest*>(std::malloc(sizeof(BeepRequest)));
    if (!request) return 0;
    request->frequency = frequency;
    request->duration = duration;
    HANDLE thread = CreateThread(nullptr, 0, BEEP_ThreadProc, request, 0, nullptr);
    if (!thread) {
        // The thread never got the record, so it is still ours to free.
        std::free(request);
        return 0;
    }
    // Nobody waits for a tone; the thread ends on its own.
    CloseHandle(thread);
    return 1;
}

DWORD BEEP_ThreadProc(LPVOID record) {
    auto* request = static_cast<BeepRequest*>(record);
    if (!request) return 0;
    Beep(request->frequency, request->duration);
    std::free(request);
    return 0;
}

DWORD BEEP_TripleAlarm(LPVOID) {
    static const Tone kTones[] = {{3000, 200}, {3000, 200}, {3000, 200}};
    PlayPattern(kTones, 3, 200);
    return 0;
}

DWORD BEEP_RisingTriple(LPVOID) {
    static const Tone kTones[] = {{3000, 100}, {3500, 150}, {4000, 200}};
    PlayPattern(kTones, 3, 50);
    return 0;
}
