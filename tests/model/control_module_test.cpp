/*
 * Checks the control modules from the registry through their parameter records to the properties
 * stored in XML. A module is created by id, its parameters are set, then it goes through init,
 * repeated process calls and destroy; init makes the state that process needs before it writes an
 * output. ModulePtr, Doc and Queue free what a test holds, so a failed assertion that ends a test
 * early leaks none of it. ModuleRun feeds samples to one module and StationWindow records the
 * marks sent to a window. The switch queue is also driven directly, with chosen times in minutes,
 * because delayed outputs depend on the order of calls.
 */
#include "model/control_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/item_list.h"
#include "foundation/xml.h"
#include "model/limit_modules.h"
#include "model/peak_modules.h"
#include "module_harness.h"
#include "platform/core/plt_locale.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

using modtest::ModuleRun;
using modtest::StationWindow;

// The suffix brings its own leading blank, so "Begin time" and " 10" join to "Begin time 10". The
// properties are stored under this full name too.
std::wstring FullName(const ModuleParam& p) { return std::wstring(p.name) + p.suffix; }

// Gives the first record with this full name, or -1 if there is none. Looking records up by name
// ties the literal indices used in the tests to the parameters they mean.
int IndexOf(const ControlModule* m, const std::wstring& name) {
    for (uint16_t i = 0; i < m->paramCount; ++i)
        if (FullName(m->params[i]) == name) return i;
    return -1;
}

// Owns one module and hands it to CMOD_Free at the end of the scope. Copying is deleted because
// two owners would free the same module. The pointer is public so that a test can pass its address
// to CMOD_Copy, which replaces the module held there. Creation may have failed, so m can be null.
struct ModulePtr {
    explicit ModulePtr(uint16_t id) : m(CMOD_Create(id)) {}
    ModulePtr() = default;
    ~ModulePtr() { CMOD_Free(&m); }
    ModulePtr(const ModulePtr&) = delete;
    ModulePtr& operator=(const ModulePtr&) = delete;
    ControlModule* m = nullptr;
};

// Owns a document and its elements. Root() adds the root element on the first call only; later
// calls return that same element and ignore the name they are given.
struct Doc {
    ~Doc() { XML_FreeElements(&doc); }
    XmlDocument doc{};
    XmlElement* Root(const char* name = "Action") {
        if (!doc.first) XML_AddElement("UTF-8", &doc, nullptr, name, nullptr);
        return doc.first;
    }
};

// ---- Registry ----------------------------------------------------------------------------

TEST(ControlModule, ListIsSortedByNameWithRegistryIdsAndTexts) {
    ModuleInfo* list = nullptr;
    const uint16_t n = CMOD_ListModules(&list);
    ASSERT_EQ(n, 6);
    ASSERT_NE(list, nullptr);
    struct Row {
        uint16_t id;
        const wchar_t* name;
        const wchar_t* version;
    };
    // The order is by name and not by id: 4691 comes first although four of the other ids are
    // smaller.
    const Row expected[] = {
        {4691, L"Limit Control", L"1.0"},
        {4677, L"Peak Collection Control I", L"2.0"},
        {4678, L"Peak Collection Control II", L"2.0"},
        {4679, L"Peak Collection Control III", L"2.0"},
        {4680, L"Peak Collection Control IV", L"1.0"},
        {4744, L"Test Control", L"1.0"},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list[i].id, expected[i].id) << i;
        EXPECT_STREQ(list[i].name, expected[i].name);
        EXPECT_STREQ(list[i].version, expected[i].version);
        EXPECT_STREQ(list[i].description, L"");
    }
    // The list belongs to the caller. Freeing it also clears the caller's pointer, so no dangling
    // pointer stays behind.
    EXPECT_EQ(CMOD_FreeModuleList(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(CMOD_ListModules(nullptr), 0);
}

TEST(ControlModule, RegistryLookups) {
    EXPECT_EQ(CMOD_CountRegistry(ModuleRegistry), 6);
    EXPECT_EQ(CMOD_CountRegistry(nullptr), 0);
    EXPECT_EQ(ModuleRegistry[0].id, 4677);
    // The registry has no stored length; an entry with id 0 ends it. Six modules therefore put the
    // end entry at index 6, and a new module has to go in before it.
    EXPECT_EQ(ModuleRegistry[6].id, 0);
    EXPECT_EQ(CMOD_FindCreate(ModuleRegistry, 4691), &LIMC_Create);
    EXPECT_EQ(CMOD_FindCreate(ModuleRegistry, 4692), nullptr);
    // Id 0 must not match the end entry, or the lookup would treat the end of the table as a
    // module.
    EXPECT_EQ(CMOD_FindCreate(ModuleRegistry, 0), nullptr);
    const ModuleRegistryEntry empty[] = {{0, nullptr, nullptr}};
    EXPECT_EQ(CMOD_CountRegistry(empty), 0);
}

TEST(ControlModule, CreateRefusesUnknownIds) {
    for (uint16_t id : {0, 1, 4681, 4745, 65535}) {
        // Clears the last error so that the code left by the previous id cannot satisfy the check
        // below.
        SetLastError(0);
        EXPECT_EQ(CMOD_Create(id), nullptr) << id;
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE}) << id;
    }
}

TEST(ControlModule, CreateGivesEachModuleItsParameterArray) {
    // The count includes the empty record that closes most of the arrays. For 4677 that is 7
    // common records, 10 groups of 5 and the empty one, 58 in all; for 4679 the groups have 6
    // records, which gives 68. Module 4744 has no closing record, so its last one is a real
    // parameter.
    struct Case {
        uint16_t id;
        uint16_t count;
        bool emptyLast;
    };
    for (const Case& c : {Case{4677, 58, true}, Case{4678, 58, true}, Case{4679, 68, true}, Case{4680, 33, true},
                          Case{4691, 24, true}, Case{4744, 5, false}}) {
        ModulePtr p(c.id);
        ASSERT_NE(p.m, nullptr) << c.id;
        EXPECT_EQ(CMOD_GetId(p.m), c.id);
        EXPECT_EQ(p.m->paramCount, c.count);
        EXPECT_EQ(p.m->reserved[0], 0u);
        EXPECT_EQ(p.m->reserved[1], 0u);
        EXPECT_EQ(p.m->state, nullptr);
        const ModuleParam& last = p.m->params[c.count - 1];
        if (c.emptyLast) {
            EXPECT_EQ(last.name[0], 0) << c.id;
            EXPECT_EQ(last.flags, 0);
        } else {
            EXPECT_STREQ(last.name, L"Marks");
        }
        ModuleInfo info{};
        EXPECT_EQ(CMOD_CallInfo(p.m, &info), 1);
        EXPECT_EQ(info.id, c.id);
    }
    EXPECT_EQ(CMOD_GetId(nullptr), 0);
}

TEST(ControlModule, PeakParametersCarryNamesSuffixesUnitsAndLimits) {
    ModulePtr p(4679);
    ASSERT_NE(p.m, nullptr);
    const ModuleParam* a = p.m->params;
    EXPECT_STREQ(a[0].name, L"INx");
    EXPECT_STREQ(a[2].name, L"Number of peaks");
    // The two lowest flag bits together mark a parameter that is stored in the properties; the
    // round trip test below selects by them.
    EXPECT_EQ(a[2].flags, 0x1000003);
    EXPECT_STREQ(a[3].unit, L"s");
    EXPECT_EQ(a[3].min, 0.1);
    EXPECT_EQ(a[6].value, 5);
    // Group 10 of PCC III starts at 7 + 6 x 9.
    EXPECT_EQ(IndexOf(p.m, L"Begin time 10"), 61);
    EXPECT_STREQ(a[61].suffix, L" 10");
    EXPECT_STREQ(a[64].name, L"Descending tangent");
    EXPECT_EQ(a[64].value, -100);
    EXPECT_EQ(a[64].max, -0.1);
    EXPECT_STREQ(a[64].unit, L"mV/s");
    EXPECT_EQ(a[66].value, 11);  // "Collection output 10" = w + 1

    ModulePtr iv(4680);
    EXPECT_EQ(IndexOf(iv.m, L"Collection output 11"), 30);
    EXPECT_EQ(IndexOf(iv.m, L"Duration of fraction 11"), 31);
    EXPECT_EQ(iv.m->params[31].value, 0.1);
    EXPECT_EQ(iv.m->params[9].max, 3);

    ModulePtr lim(4691);
    EXPECT_EQ(IndexOf(lim.m, L"Alarm 3"), 22);
    EXPECT_EQ(lim.m->params[21].value, 4);  // "Alarm output 3" = j + 1
    EXPECT_EQ(lim.m->params[19].min, 0);    // "Limit mode 3"
    EXPECT_EQ(lim.m->params[19].max, 2);
}

// ---- Parameter records ---------------------------------------------------------------------

TEST(ControlModule, SetParamCutsTextsAndEmptiesNulls) {
    ModuleParam p;
    // Fills the record with a non-zero pattern, so that a missing terminator or a field left
    // unwritten shows up in the comparisons below.
    std::memset(&p, 0x55, sizeof p);
    const std::wstring longName(100, L'n');
    EXPECT_EQ(CMOD_SetParam(&p, longName.c_str(), L" 12345", L"0123456789abcdefgh", 7, 1.5, -2, 3), 0);
    // Texts are cut to their field with room kept for the terminator: 63 characters for the name,
    // 4 for the suffix and 15 for the unit.
    EXPECT_EQ(std::wstring(p.name), std::wstring(63, L'n'));
    EXPECT_STREQ(p.suffix, L" 123");
    EXPECT_STREQ(p.unit, L"0123456789abcde");
    EXPECT_EQ(p.flags, 7);
    EXPECT_EQ(p.value, 1.5);
    EXPECT_EQ(p.min, -2);
    EXPECT_EQ(p.max, 3);
    EXPECT_EQ(CMOD_SetParam(&p, nullptr, nullptr, nullptr, 0, 0, 0, 0), 0);
    EXPECT_STREQ(p.name, L"");
    EXPECT_STREQ(p.suffix, L"");
    EXPECT_STREQ(p.unit, L"");
    EXPECT_EQ(CMOD_SetParam(nullptr, L"x", nullptr, nullptr, 0, 0, 0, 0), ERROR_INVALID_HANDLE);
}

// The result tells whether the value had to be changed: 0 inside the limits, 1 after a correction.
// Both limits belong to the range, so 10 with a maximum of 10 stays as it is.
TEST(ControlModule, ClampParam) {
    ModuleParam p{};
    CMOD_SetParam(&p, L"x", nullptr, nullptr, 3, 5, 1, 10);
    EXPECT_EQ(CMOD_ClampParam(&p), 0);
    p.value = 0.5;
    EXPECT_EQ(CMOD_ClampParam(&p), 1);
    EXPECT_EQ(p.value, 1);
    p.value = 11;
    EXPECT_EQ(CMOD_ClampParam(&p), 1);
    EXPECT_EQ(p.value, 10);
    p.value = 10;
    EXPECT_EQ(CMOD_ClampParam(&p), 0);
    // NaN fails each ordered comparison, so a plain test for below minimum or above maximum would
    // let it through. It has to end at the minimum.
    p.value = NAN;
    EXPECT_EQ(CMOD_ClampParam(&p), 1);
    EXPECT_EQ(p.value, 1);
    p.value = -INFINITY;
    EXPECT_EQ(CMOD_ClampParam(&p), 1);
    EXPECT_EQ(p.value, 1);
    EXPECT_EQ(CMOD_ClampParam(nullptr), 0);
}

// ---- Copy and compare ----------------------------------------------------------------------

TEST(ControlModule, CopyKeepsParametersHiddenBitsOperationsAndReservedWords) {
    ModulePtr src(4677);
    ASSERT_NE(src.m, nullptr);
    src.m->params[2].value = 2;
    // Tells the module that the group count is now 2, which hides the groups from the third on.
    // With 5 records per group after 7 common ones, group 2 starts at 12 and group 3 at 17, the
    // two records looked at below.
    EXPECT_EQ(CMOD_CallParamChanged(src.m, 2, 2), 0);
    src.m->params[8].value = 3.25;
    src.m->reserved[0] = 11;
    src.m->reserved[1] = 22;
    // The destination starts as a different module, so the copy has to replace the old one and not
    // just fill in values.
    ModulePtr dst(4691);
    EXPECT_EQ(CMOD_Copy(src.m, &dst.m), 0);
    ASSERT_NE(dst.m, nullptr);
    EXPECT_EQ(dst.m->id, 4677);
    EXPECT_EQ(dst.m->paramCount, 58);
    // A comparison of the raw bytes covers names, units, limits and flags as well as the values,
    // so the hidden bits have to be carried over too.
    EXPECT_EQ(std::memcmp(dst.m->params, src.m->params, sizeof(ModuleParam) * 58), 0);
    EXPECT_TRUE(dst.m->params[17].flags & MPF_HIDDEN);   // group 3
    EXPECT_FALSE(dst.m->params[12].flags & MPF_HIDDEN);  // group 2
    EXPECT_EQ(dst.m->process, src.m->process);
    EXPECT_EQ(dst.m->reserved[0], 11u);
    EXPECT_EQ(dst.m->reserved[1], 22u);
    EXPECT_EQ(dst.m->state, nullptr);
    EXPECT_EQ(CMOD_Compare(src.m, dst.m), 0);
}

TEST(ControlModule, CopyOfNothingAndBadArguments) {
    ModulePtr dst(4677);
    // Copying null is a valid request that empties the destination; it is not reported as an
    // error.
    EXPECT_EQ(CMOD_Copy(nullptr, &dst.m), 0);
    EXPECT_EQ(dst.m, nullptr);
    ModulePtr src(4677);
    EXPECT_EQ(CMOD_Copy(src.m, nullptr), ERROR_INVALID_HANDLE);
    // Onto itself: the source must survive.
    ControlModule* same = src.m;
    // Source and destination are the same module here, so releasing the destination before reading
    // the source would destroy both.
    EXPECT_EQ(CMOD_Copy(src.m, &same), 0);
    EXPECT_EQ(same, src.m);
    EXPECT_EQ(src.m->paramCount, 58);
}

TEST(ControlModule, CopyOfAnUnregisteredIdFailsAndLeavesNothing) {
    ModulePtr src(4677);
    src.m->id = 999;
    ModulePtr dst(4691);
    // The destination's former module is gone even though the copy failed. A caller cannot count
    // on keeping the old module after an error.
    EXPECT_EQ(CMOD_Copy(src.m, &dst.m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dst.m, nullptr);
    // Puts the id back so that the module is released under the id it was created with.
    src.m->id = 4677;
}

// The answer is 0 for equal and 1 for different, and two null modules count as equal. Each step
// changes one thing, so the result can be put down to that change alone.
TEST(ControlModule, CompareLooksOnlyAtPlainStoredValues) {
    ModulePtr a(4678), b(4678);
    EXPECT_EQ(CMOD_Compare(nullptr, nullptr), 0);
    EXPECT_EQ(CMOD_Compare(a.m, nullptr), 1);
    EXPECT_EQ(CMOD_Compare(nullptr, b.m), 1);
    EXPECT_EQ(CMOD_Compare(a.m, b.m), 0);
    // The group count takes no part.
    b.m->params[2].value = 7;
    EXPECT_EQ(CMOD_Compare(a.m, b.m), 0);
    // Hidden groups take no part either.
    CMOD_CallParamChanged(a.m, 2, 1);
    // The group was hidden in a only, so being hidden on one side is enough to leave a record out
    // of the comparison.
    a.m->params[13].value = 99;  // "End time 2", hidden in a
    EXPECT_EQ(CMOD_Compare(a.m, b.m), 0);
    b.m->params[9].value = 55;   // "Start height 1"
    EXPECT_EQ(CMOD_Compare(a.m, b.m), 1);
    // Takes the previous difference back, so that the NaN on the next line is the only one left.
    b.m->params[9].value = a.m->params[9].value;
    b.m->params[4].value = NAN;  // unordered counts as different
    EXPECT_EQ(CMOD_Compare(a.m, b.m), 1);
    ModulePtr c(4677);
    EXPECT_EQ(CMOD_Compare(a.m, c.m), 1);  // other id
}

// ---- Calling operations --------------------------------------------------------------------

TEST(ControlModule, CallsWithoutModuleOrOperationAnswerSix) {
    // The six in the test's name is the value of ERROR_INVALID_HANDLE. The info call differs from
    // the others: it answers 1 for success and 0 for failure.
    double out[5] = {};
    SignalWindow in[5] = {};
    EXPECT_EQ(CMOD_CallInit(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_CallDestroy(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_CallProcess(nullptr, 0, 5, in, 5, out, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_CallParamChanged(nullptr, 2, 1), ERROR_INVALID_HANDLE);
    ModuleInfo info{};
    EXPECT_EQ(CMOD_CallInfo(nullptr, &info), 0);
    // Module 4744 exists but has no init, destroy or parameter change operation. A missing
    // operation is answered like a missing module, so callers must not take this code as proof
    // that the module is null.
    ModulePtr test(4744);
    ASSERT_NE(test.m, nullptr);
    EXPECT_EQ(CMOD_CallInfo(test.m, nullptr), 0);
    EXPECT_EQ(CMOD_CallInit(test.m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_CallDestroy(test.m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_CallParamChanged(test.m, 2, 1), ERROR_INVALID_HANDLE);
}

TEST(ControlModule, BuiltInProcessRefusesMissingArraysAndActsOnlyWithState) {
    for (uint16_t id : {4677, 4678, 4679, 4680, 4691}) {
        ModulePtr p(id);
        // The value -7 stands for "not written": a process call that leaves the output alone is
        // told apart from one that writes the idle value 1.
        double out[5] = {-7, -7, -7, -7, -7};
        SignalWindow in[5] = {};
        // A count of zero is refused in the same way as a null array, for the inputs as well as
        // the outputs.
        EXPECT_EQ(CMOD_CallProcess(p.m, 1, 0, in, 5, out, nullptr), ERROR_INVALID_HANDLE) << id;
        EXPECT_EQ(CMOD_CallProcess(p.m, 1, 5, in, 0, out, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CMOD_CallProcess(p.m, 1, 5, nullptr, 5, out, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CMOD_CallProcess(p.m, 1, 5, in, 5, nullptr, nullptr), ERROR_INVALID_HANDLE);
        // No state (init not called): nothing happens.
        EXPECT_EQ(CMOD_CallProcess(p.m, 1, 5, in, 5, out, nullptr), 0);
        EXPECT_EQ(out[0], -7);
        EXPECT_EQ(CMOD_CallInit(p.m), 0);
        EXPECT_NE(p.m->state, nullptr);
        EXPECT_EQ(CMOD_CallProcess(p.m, 1, 5, in, 5, out, nullptr), 0);
        EXPECT_EQ(out[0], 1);  // the idle value
        EXPECT_EQ(CMOD_CallDestroy(p.m), 0);
        EXPECT_EQ(p.m->state, nullptr);
    }
}

TEST(ControlModule, FreeReleasesAStateStillHeld) {
    ControlModule* m = CMOD_Create(4677);
    ASSERT_EQ(CMOD_CallInit(m), 0);
    // Destroy is left out on purpose: freeing the module has to release the state that init made.
    EXPECT_EQ(CMOD_Free(&m), 0);  // the sanitizer's leak check holds the rest
    EXPECT_EQ(m, nullptr);
    // The first call cleared the pointer, so a second one finds nothing to free and still
    // succeeds.
    EXPECT_EQ(CMOD_Free(&m), 0);
    EXPECT_EQ(CMOD_Free(nullptr), 0);
}

TEST(ControlModule, InputAndOutputSelection) {
    // The selection is a number counted from 1. It is cut to a whole number and made an index from
    // 0, so 5.99 becomes 5 and then index 4. Zero, NaN and numbers beyond the count fall back to
    // index 0, which keeps the index inside the caller's arrays.
    EXPECT_EQ(CMOD_SelectIndex(0, 5), 0);
    EXPECT_EQ(CMOD_SelectIndex(1.9, 5), 0);
    EXPECT_EQ(CMOD_SelectIndex(2, 5), 1);
    EXPECT_EQ(CMOD_SelectIndex(5.99, 5), 4);
    EXPECT_EQ(CMOD_SelectIndex(6, 5), 0);
    EXPECT_EQ(CMOD_SelectIndex(3, 2), 0);  // beyond the caller's arrays
    EXPECT_EQ(CMOD_SelectIndex(NAN, 5), 0);
    EXPECT_EQ(CMOD_Trunc(-1.9), -1);
    // Values beyond 32 bits stop at the limit, since converting such a double to an integer
    // directly is undefined in C++.
    EXPECT_EQ(CMOD_Trunc(1e300), INT32_MAX);
}

TEST(ControlModule, InxZeroAndFractionsSelectTheFirstWindow) {
    for (double inx : {0.0, 1.9}) {
        ModuleRun r(4691);
        r.Set(L"INx", inx);
        r.Set(L"OUTx", inx);
        r.Set(L"Limit value 1", 5);
        ASSERT_EQ(r.Init(), 0);
        // The sample 10 on window 0 is above the limit of 5, so the alarm output of limit 1 is
        // given, which is 1 + 1 = 2.
        EXPECT_EQ(r.Tick(10, 0), 0);
        EXPECT_EQ(r.out[0], 2) << inx;  // the alarm output of limit 1
        // Only the selected output is written; the neighbour still holds its -7.
        EXPECT_EQ(r.out[1], -7);
    }
    ModuleRun r(4691);
    r.Set(L"INx", 3);
    r.Set(L"OUTx", 5);
    r.Set(L"Limit value 1", 5);
    ASSERT_EQ(r.Init(), 0);
    r.Tick(10, 0);  // a sample on window 1 is not seen
    // INx 3 reads the window with index 2, so the sample on window 0 raises no alarm and output 5,
    // at index 4, stays at the idle value 1.
    EXPECT_EQ(r.out[4], 1);
    r.Tick(10, 2);
    EXPECT_EQ(r.out[4], 2);
    EXPECT_EQ(r.out[0], -7);
}

TEST(ControlModule, MarkTimeRoundsHalfUpAndWrapsAt32Bits) {
    // The run time in minutes becomes milliseconds and is added to the start tick: 1.0 gives 60000
    // + 5.
    EXPECT_EQ(CMOD_MarkTime(0, 5), 5u);
    EXPECT_EQ(CMOD_MarkTime(1.0, 5), 60005u);
    EXPECT_EQ(CMOD_MarkTime(0.5 / 60000, 0), 1u);        // exactly half: up
    EXPECT_EQ(CMOD_MarkTime(0.49 / 60000, 0), 0u);
    // The start tick is 16 below 2^32, so the sum passes the 32-bit end and leaves 60000 - 16 =
    // 59984. Ticks wrap like this in normal use, so the sum must not be widened or limited.
    EXPECT_EQ(CMOD_MarkTime(1.0, 0xFFFFFFF0u), 60000u - 16u);
    StationWindow w;
    CMOD_InsertMark(w.hwnd, 2.0, 100, L"Collect");
    CMOD_InsertMark(w.hwnd, 0, 100, nullptr);
    ASSERT_EQ(w.marks.size(), 2u);
    EXPECT_EQ(w.marks[0].label, L"Collect");
    EXPECT_EQ(w.marks[0].time, 120100);
    EXPECT_FALSE(w.marks[1].hasLabel);
    CMOD_InsertMark(nullptr, 0, 0, nullptr);  // no window: nothing
}

// ---- The delayed switch queue --------------------------------------------------------------

struct Queue {
    // Owns a bare switch queue without a module around it. Events() copies the entries out in list
    // order, so a later call that removes entries does not disturb the copy a test is looking at.
    Queue() : q(CMOD_CreateSwitchQueue()) {}
    ~Queue() { LST_Destroy(q); }
    std::vector<ModuleSwitchEvent> Events() const {
        std::vector<ModuleSwitchEvent> v;
        for (ItemNode* n = q->first; n; n = n->next) v.push_back(*static_cast<ModuleSwitchEvent*>(n->data));
        return v;
    }
    ItemList* q;
};

TEST(SwitchQueue, FirstCallLeavesOneIdleEvent) {
    Queue q;
    double out = -1;
    // The arguments are the run time, the idle value, the output to write, the window for marks
    // and the start tick.
    CMOD_SettleOutput(q.q, 0.5, 7, &out, nullptr, 0);
    EXPECT_EQ(out, 7);
    auto e = q.Events();
    ASSERT_EQ(e.size(), 1u);
    // With a due time of 0 the idle value is already in effect, so it acts as the current switch
    // until a later one falls due.
    EXPECT_EQ(e[0].due, 0);
    EXPECT_EQ(e[0].value, 7);
    EXPECT_EQ(e[0].mark, 0);
    // Settled again: the idle switch stays in effect, nothing is added.
    CMOD_SettleOutput(q.q, 0.6, 7, &out, nullptr, 0);
    EXPECT_EQ(q.Events().size(), 1u);
}

TEST(SwitchQueue, TwoSwitchesDueTogetherTakeEffectOnSuccessiveCalls) {
    Queue q;
    StationWindow w;
    double out = -1;
    CMOD_SettleOutput(q.q, 0, 1, &out, w.hwnd, 0);
    // The last argument asks for a mark when the switch takes effect; the second switch below does
    // without one.
    CMOD_QueueSwitch(q.q, 1.0, 2, 1);
    CMOD_QueueSwitch(q.q, 1.0, 3, 0);
    CMOD_SettleOutput(q.q, 0.9, 1, &out, w.hwnd, 0);
    EXPECT_EQ(out, 1);
    CMOD_SettleOutput(q.q, 1.0, 1, &out, w.hwnd, 0);
    // A call moves on by at most one switch. At 1.0 both are due, yet the first call gives 2 and
    // only the next gives 3, so the output passes through each value instead of jumping to the
    // last.
    EXPECT_EQ(out, 2);
    ASSERT_EQ(w.marks.size(), 1u);  // the first switch's mark
    EXPECT_FALSE(w.marks[0].hasLabel);
    EXPECT_EQ(w.marks[0].time, 60000);
    CMOD_SettleOutput(q.q, 1.0, 1, &out, w.hwnd, 0);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(w.marks.size(), 1u);
    CMOD_SettleOutput(q.q, 1.1, 1, &out, w.hwnd, 0);
    EXPECT_EQ(out, 3);
    // Switches that have been replaced are taken out; the one in effect stays, because its value
    // is what later calls give.
    EXPECT_EQ(q.Events().size(), 1u);
}

TEST(SwitchQueue, ASwitchPendingAtTheFirstCallIsNotLost) {
    // A decision in the very first call of a run with a delay: the idle
    // value holds until the switch is due, then the switch holds.
    Queue q;
    double out = -1;
    // The switch is queued before the queue has ever been settled, so there is no idle event yet
    // when it arrives.
    CMOD_QueueSwitch(q.q, 0.25, 5, 0);
    CMOD_SettleOutput(q.q, 0, 1, &out, nullptr, 0);
    EXPECT_EQ(out, 1);
    for (double t : {0.05, 0.1, 0.2}) {
        CMOD_SettleOutput(q.q, t, 1, &out, nullptr, 0);
        EXPECT_EQ(out, 1) << t;
    }
    // The two events are the idle one and the pending switch. Adding another idle event on each
    // call would make the queue grow with every tick until the switch is due.
    EXPECT_EQ(q.Events().size(), 2u);  // no idle events pile up
    CMOD_SettleOutput(q.q, 0.25, 1, &out, nullptr, 0);
    EXPECT_EQ(out, 5);
    for (double t : {0.3, 0.4}) {
        CMOD_SettleOutput(q.q, t, 1, &out, nullptr, 0);
        EXPECT_EQ(out, 5) << t;
    }
}

TEST(SwitchQueue, ResetEmptiesAndGivesTheIdleValue) {
    Queue q;
    double out = -1;
    CMOD_QueueSwitch(q.q, 0.25, 5, 0);
    CMOD_ResetOutput(q.q, 4, &out);
    EXPECT_EQ(out, 4);
    EXPECT_TRUE(q.Events().empty());
    // Without a queue the idle value is still written, so the output is defined even for a module
    // that has none.
    CMOD_ResetOutput(nullptr, 3, &out);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(CMOD_QueueSwitch(nullptr, 0, 0, 0), 0);
}

// Only the queue is forgotten: the limit's alarm state stays, so no new
// switch is made while it lasts (the engine makes a fresh state at start).
TEST(SwitchQueue, OutsideARunTheModuleGivesIdleAndForgetsPendingSwitches) {
    ModuleRun r(4691);
    r.Set(L"Limit value 1", 5);
    r.Set(L"Time delay", 1);
    ASSERT_EQ(r.Init(), 0);
    r.Tick(10);  // alarm, switch due a minute later
    EXPECT_EQ(r.out[0], 1);
    // A negative time means that no run is going on. The call succeeds, writes the idle value and
    // empties the queue.
    EXPECT_EQ(r.TickAt(-1), 0);
    EXPECT_EQ(r.out[0], 1);
    // Time 2 is past the due time, so a switch that was still queued would now give 2 instead of
    // the idle 1.
    r.TickAt(2);  // the forgotten switch never comes; the alarm stays on
    EXPECT_EQ(r.out[0], 1);
}

// ---- The "Properties" element ----------------------------------------------------------------

TEST(ControlModuleProperties, WritesStoredParametersWithFullNamesAndPlainNumbers) {
    ModulePtr p(4691);
    p.m->params[3].value = 0.125;
    p.m->params[8].value = -1.5e-7;  // "Limit value 1"
    p.m->params[23].flags = 0;       // the empty record stays out anyway
    p.m->params[4].flags = 1;        // listed but not stored
    // The writer must give "0.125" even when the thread's locale would print a comma, as otherwise
    // a file could not be read under another locale.
    PLT_SetThreadNumericLocale("de_DE.UTF-8");  // a comma locale, when installed
    Doc d;
    EXPECT_EQ(CMOD_WriteProperties(nullptr, d.Root(), p.m), 0);
    // Goes back to the default locale before the first assertion that can end the test, so that
    // the setting does not leak into later tests.
    PLT_SetThreadNumericLocale(nullptr);
    XmlElement* props = XML_FindChild(d.Root(), "Properties");
    ASSERT_NE(props, nullptr);
    // Of the 24 records, the empty one and "Default output", whose flags were reduced to 1, are
    // left out.
    EXPECT_EQ(XML_CountChildren(props, "Property"), 22);
    XmlElement* first = props->children.first;
    wchar_t name[80];
    EXPECT_EQ(XML_GetAttrValueW("UTF-8", XML_FindAttr(first, "name"), name, 80), 1);
    EXPECT_STREQ(name, L"INx");
    XmlElement* delay = XML_FindChildByAttrW("UTF-8", props, "Property", "name", L"Time delay");
    ASSERT_NE(delay, nullptr);
    EXPECT_STREQ(delay->text, "0.125");
    XmlElement* lim = XML_FindChildByAttrW("UTF-8", props, "Property", "name", L"Limit value 1");
    ASSERT_NE(lim, nullptr);
    EXPECT_STREQ(lim->text, "-1.5e-07");
    EXPECT_EQ(XML_FindChildByAttrW("UTF-8", props, "Property", "name", L"Default output"), nullptr);
    EXPECT_NE(XML_FindChildByAttrW("UTF-8", props, "Property", "name", L"Alarm 3"), nullptr);
}

TEST(ControlModuleProperties, NumbersKeepTheShortFormAndLoseNoDigits) {
    ModulePtr p(4691);
    struct Case {
        double value;
        const char* text;
    };
    // Short values keep a short text, while 1/3 comes out with 17 significant digits, enough to
    // read any double back unchanged. A fixed six digits would turn 1234567 into 1.23457e+06 and
    // lose the last digit.
    const Case cases[] = {{0.1, "0.1"}, {100, "100"}, {1234567, "1234567"}, {1e20, "1e+20"},
                          {1234567.125, "1234567.125"}, {1.0 / 3, "0.33333333333333331"}, {2.0 / 3, "0.66666666666666663"}};
    for (const Case& c : cases) {
        p.m->params[8].value = c.value;  // "Limit value 1"
        Doc d;
        ASSERT_EQ(CMOD_WriteProperties("UTF-8", d.Root(), p.m), 0);
        XmlElement* e = XML_FindChildByAttrW("UTF-8", XML_FindChild(d.Root(), "Properties"), "Property", "name",
                                             L"Limit value 1");
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->text, c.text);
        ModulePtr q(4691);
        ASSERT_EQ(CMOD_ReadProperties("UTF-8", d.Root(), q.m), 0);
        EXPECT_EQ(q.m->params[8].value, c.value);
    }
}

TEST(ControlModuleProperties, RoundTripThroughAFile) {
    for (uint16_t id : {4677, 4678, 4679, 4680, 4691, 4744}) {
        ModulePtr src(id);
        // Every stored value moved off its default, inside its limits.
        for (uint16_t i = 0; i < src.m->paramCount; ++i) {
            ModuleParam& q = src.m->params[i];
            // Only records with both low flag bits are stored; the others would come back with
            // their defaults.
            if ((q.flags & 3) != 3) continue;
            // Goes a third of the range down from the maximum: limits of 0 and 15 give 10. Where
            // there is no real upper limit, 0.375 is added instead.
            q.value = q.max < 1e300 ? q.max - (q.max - q.min) / 3 : q.value + 0.375;
        }
        // Hides the groups beyond the new count in the source only. The result is not checked
        // because module 4744 has no such operation.
        CMOD_CallParamChanged(src.m, 2, src.m->params[2].value);
        vtest::TempDir dir;
        const std::wstring path = dir.wfile(L"module.mxl");
        {
            // The inner scope frees the written document first, so what is compared below can only
            // come from the file.
            Doc d;
            ASSERT_EQ(CMOD_WriteProperties("UTF-8", d.Root(), src.m), 0);
            ASSERT_EQ(XML_SaveFile(path.c_str(), &d.doc, nullptr, nullptr, nullptr), 0);
        }
        Doc d;
        const char* enc = nullptr;
        ASSERT_EQ(XML_LoadFile(path.c_str(), &d.doc, &enc), 0);
        ModulePtr dst(id);
        ASSERT_EQ(CMOD_ReadProperties(enc, XML_GetRoot(&d.doc), dst.m), 0);
        for (uint16_t i = 0; i < src.m->paramCount; ++i) {
            if ((src.m->params[i].flags & 3) != 3) continue;
            // Values must match exactly, hidden ones included, since hiding a group does not keep
            // it out of the file.
            EXPECT_EQ(dst.m->params[i].value, src.m->params[i].value)
                << id << " " << i;
        }
        EXPECT_EQ(CMOD_Compare(src.m, dst.m), 0) << id;
    }
}

// Appends a property and returns it. A null name leaves the attribute out and a null text leaves
// the element empty, two forms the reader has to cope with.
XmlElement* AddProperty(XmlElement* props, const char* name, const char* text) {
    XmlElement* e = nullptr;
    XML_AddElement("UTF-8", &props->children, &e, "Property", text);
    if (name) XML_AddAttr("UTF-8", &e->attrs, "name", name);
    return e;
}

TEST(ControlModuleProperties, ReadingClampsKeepsDefaultsAndIgnoresStrangers) {
    Doc d;
    XmlElement* props = nullptr;
    XML_AddElement("UTF-8", &d.Root()->children, &props, "Properties", nullptr);
    AddProperty(props, "Number of peaks", "25");     // above 10
    AddProperty(props, "Time delay", "-3");          // below 0
    AddProperty(props, "Time base", "2.5");
    AddProperty(props, "Time base", "9");            // the first one counts
    AddProperty(props, "Marks", "nan");              // not a setting
    AddProperty(props, "Waste output", "1e999");     // beyond a double
    AddProperty(props, "Begin time 2", "1,5");       // '.' is the decimal mark
    AddProperty(props, "No such parameter", "4");
    AddProperty(props, nullptr, "4");
    AddProperty(props, "End time 1", nullptr);       // no text: default
    ModulePtr p(4677);
    // Read before the properties are, so the check at the end shows the module's own limit.
    const double delayMax = p.m->params[4].max;
    EXPECT_EQ(CMOD_ReadProperties("UTF-8", d.Root(), p.m), 0);
    EXPECT_EQ(p.m->params[2].value, 10);
    EXPECT_EQ(p.m->params[4].value, 0);
    EXPECT_EQ(p.m->params[3].value, 2.5);
    EXPECT_EQ(p.m->params[6].value, 5);
    // The text is too large for a double and ends at the parameter's upper limit instead of
    // staying infinite.
    EXPECT_EQ(p.m->params[5].value, CMOD_HUGE);
    EXPECT_EQ(p.m->params[12].value, 1);
    EXPECT_EQ(p.m->params[8].value, 10);
    EXPECT_EQ(delayMax, 15);
}

TEST(ControlModuleProperties, DefaultsOutsideTheirLimitsAreClampedEvenWhenMissing) {
    Doc d;
    // The element is there but empty. That alone makes the reader clamp the values, whereas a
    // document without the element leaves them untouched, as the next test shows.
    XML_AddElement("UTF-8", &d.Root()->children, nullptr, "Properties", nullptr);
    ModulePtr p(4677);
    p.m->params[3].value = 5000;  // "Time base", max 2000
    EXPECT_EQ(CMOD_ReadProperties("UTF-8", d.Root(), p.m), 0);
    EXPECT_EQ(p.m->params[3].value, 2000);
}

TEST(ControlModuleProperties, WithoutPropertiesNothingChanges) {
    Doc d;
    ModulePtr p(4677);
    p.m->params[3].value = 5000;
    EXPECT_EQ(CMOD_ReadProperties("UTF-8", d.Root(), p.m), 0);
    EXPECT_EQ(p.m->params[3].value, 5000);
    EXPECT_EQ(CMOD_ReadProperties("UTF-8", nullptr, p.m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_ReadProperties("UTF-8", d.Root(), nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_WriteProperties("UTF-8", nullptr, p.m), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CMOD_WriteProperties("UTF-8", d.Root(), nullptr), ERROR_INVALID_HANDLE);
}

TEST(ControlModuleProperties, ReaderDoesNotCallParamChanged) {
    Doc d;
    XmlElement* props = nullptr;
    XML_AddElement("UTF-8", &d.Root()->children, &props, "Properties", nullptr);
    AddProperty(props, "Number of limits", "1");
    ModulePtr p(4691);
    EXPECT_EQ(CMOD_ReadProperties("UTF-8", d.Root(), p.m), 0);
    // A count of 1 would hide the groups of limits 2 and 3 if the reader passed it on. Code that
    // needs the hidden bits has to call CMOD_CallParamChanged itself after reading.
    for (uint16_t i = 0; i < p.m->paramCount; ++i) EXPECT_FALSE(p.m->params[i].flags & MPF_HIDDEN) << i;
}

}  // namespace
