// The rules every command/response transaction follows, whichever API runs
// it (the port API's transactions, the link API's queries), so that a
// reply is either the answer to the command just sent or an error:
//
// - A failed transaction (a time-out, a cut reply, a reply that was not one
//   line, a broken write) leaves the line suspect: the instrument may still
//   be sending. Before the next command the line is read and dropped until
//   it has been quiet for the quiet span (half the reply time-out, within
//   50..500 ms and never above the time-out), and that command's reply then
//   counts only when no further line follows it within a quiet span: a
//   stale line with the real one on its heels is not the answer.
// - A command that timed out, or whose reply was cut, still owes its line
//   end, for two more time-outs. When it did not come while the line
//   settled, the next command's first line may be that late one: it counts
//   only when no second line (this command's own answer, as late as the owed
//   one may be) follows it within two time-outs and a quiet span of the
//   command. So a stale reply is never taken for the next command's answer
//   unless the instrument answers more than two time-outs late.
// - A reply that filled its buffer before the terminator came was cut:
//   ERROR_MORE_DATA, never success.
// - A reply is one line: a read that counted more than one terminated line
//   (the link API counts up to the last terminator of a chunk) is not one
//   reply, ERROR_INVALID_DATA.
// - A reply handed on as text (it ends at its first NUL, with no count) is
//   garbled when its line holds a NUL before the line end: the text would
//   end there and read as a shorter, good-looking value. ERROR_INVALID_DATA,
//   like any reply that is not one clean line. Counted replies (frames, the
//   link API's buffers) may carry any byte.
// - A further line that came with a reply (in the same read, or already
//   waiting behind it when the reply was taken) makes two lines where one
//   was asked for, and either may be the answer: ERROR_INVALID_DATA. Only
//   where the instrument talks unasked by its protocol (an oven sending its
//   temperature in its debug mode; its driver says so with
//   COM_LinkTalksUnasked) is the first line the answer and the line behind
//   it the instrument's own. Bytes without a line end behind a reply leave
//   it good and the line suspect, so they are drained before the next
//   command; a CR or LF behind a reply is the rest of its line end.
// - Before a command on a line in good standing, a line the instrument sent
//   unasked since the last reply is dropped, never taken for the command's
//   answer. Nothing is waited for behind a reply (a wait behind every reply
//   held back every polled instrument), so a line that comes after the next
//   command went out is refused with the answer on its heels (the rule
//   above), but alone, ahead of an answer that is later still, it cannot be
//   told from the answer.
// - So a line that has shown it talks unasked (bytes of its own dropped
//   before a command, or more than its reply's line with or behind a reply)
//   is suspect for its next few transactions, as after a failure: each
//   settles the line before its command, and its reply counts only when no
//   further line follows it within a quiet span. A line of its own that
//   comes after the command went out (while a unit thinks before it
//   answers, above all) is then refused with the answer behind it. Every
//   further unasked line starts the count again; once the transactions
//   went by without one, the line is in good standing and waits for
//   nothing. The lines of an instrument that talks by its protocol never
//   make it suspect.
//
// A transaction that only listens (no command written) takes the next line
// as it comes: nothing is settled before it and only the cut and NUL rules
// apply.
#pragma once

#include <cstdint>

struct CommLink;

// The line of one transaction: the open port handle or socket (the line's
// state is kept under it until COM_ReplyForget), and its reply time-out.
struct ReplyLine {
    uintptr_t handle = 0;
    bool tcp = false;
    uint32_t timeoutMs = 0;
    // Replies carry no terminator: one ends where the line falls quiet. No
    // line end is ever owed, and on a suspect line anything at all behind
    // the reply is a further reply.
    bool unended = false;
};

// What one reply read brought.
struct ReplyRead {
    int result = 0;               // of the write or the read (0: the read ended)
    bool sent = false;            // the command went out whole
    double sentAt = 0;            // when (CLK_NowMs)
    const char* bytes = nullptr;  // the reply as counted
    uint32_t count = 0;
    bool ended = false;           // the terminator came (counted or not)
    const char* after = nullptr;  // bytes of the same read behind the reply
    uint32_t afterCount = 0;
    bool listening = false;       // no command went out
    bool text = false;            // handed on as text ending at its first NUL
    bool talks = false;           // the instrument talks unasked (COM_LinkTalksUnasked)
};

// The judgement on a reply and on everything seen behind it.
struct ReplyJudgement {
    int result = 0;
    bool suspect = false;  // the line must settle before the next command
    // More than the reply's own line came with it or behind it (the rest of
    // its line end aside): the instrument talked unasked.
    bool unasked = false;
};

// The rules alone: 0, ERROR_MORE_DATA, ERROR_INVALID_DATA or the read's own
// error, over the read and `behind` (bytes that came after it). strict: the
// line was suspect, so a further line behind the reply fails it.
ReplyJudgement COM_JudgeReply(const ReplyRead& read, const char* behind, uint32_t behindCount,
                              unsigned char terminator, bool strict);

// The quiet span of a reply time-out.
uint32_t COM_ReplyQuietMs(uint32_t timeoutMs);

// Before a command goes out: settles a suspect line. What it drops is logged
// on `log` (operation "drop") when given.
void COM_ReplySettle(const ReplyLine& line, unsigned char terminator, CommLink* log);

// After the reply was read (or the write failed): gathers what follows the
// reply, judges, and keeps the line suspect or clears it. The result to
// report.
int COM_ReplyVerdict(const ReplyLine& line, const ReplyRead& read, unsigned char terminator, CommLink* log);

// The line closed: its state goes (a later handle of the same value starts clean).
void COM_ReplyForget(uintptr_t handle);

// How often the rules have listened for the line to fall quiet (settling it
// before a command, or behind a reply) since it opened: what the line's
// standing costs its transactions, for a test to count. The program does
// not ask.
uint32_t COM_ReplyQuietWaits(uintptr_t handle);

// The instrument on the link's open line sends lines of its own by its
// protocol, so a line right behind a reply is its own and the reply stands.
// Holds until the line closes.
void COM_LinkTalksUnasked(const CommLink* link);

// Waits until the line may have input or deadlineMs (CLK_NowMs) passes,
// without spending the time on the CPU. True when a test's silence probe
// (comm_link.h) knows nothing will come before the deadline: the caller
// treats the deadline as passed.
bool COM_ReplyWaitInput(const ReplyLine& line, double deadlineMs);
// Bytes handed to a serial port, for a test's silence probe.
void COM_NoteSent(uintptr_t handle, uint32_t bytes);
// For a wait that polls the serial port `handle` itself: true when a test's
// silence probe knows nothing comes in the leftMs the wait has left (the
// wait ends as its time-out would). Always false in the program.
bool COM_ReplyKnownSilent(uintptr_t handle, double leftMs);
// The same two for a TCP link's connected socket.
void COM_NoteSocketSent(uintptr_t socket, uint32_t bytes);
bool COM_SocketKnownSilent(uintptr_t socket, double leftMs);
// Either of them by the link's type (false for other links).
bool COM_LinkKnownSilent(const CommLink* link, double leftMs);
// True while a test's silence probe is installed; always false in the program.
bool COM_SilenceProbed();
// The clock of a line's reply rules (time-outs, quiet spans, how late an
// owed line may come): CLK_NowMs, plus under a test's silence probe the time
// its waits skipped where the peer moved ahead with them (the probe's skip).
// A serial handle; a TCP socket's line keeps CLK_NowMs.
double COM_LineNowMs(uintptr_t handle);
// The link's count of failed transactions in a row, whichever API ran the
// transaction: a success clears it, a failure adds one (held at the top).
// Written by whichever thread uses the link (a driver's reader among them)
// and read by the worker and the panels: each word whole.
void COM_CountFailure(CommLink* link);
void COM_CountResult(CommLink* link, int result);
