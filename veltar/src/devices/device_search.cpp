/*
 * Detects instruments by probing several connections at once, with one temporary device and one
 * detached thread per probe. DEV_SearchPorts coordinates: it starts a probe for the serial ports
 * it is given and one for the driver's own OpSearch, waits with a time limit, then gathers the
 * entries of the ended threads into the caller's list and sorts it. DEV_SearchDevice does this for
 * one device on freshly listed ports, while DEV_SearchAll goes through the registered drivers and
 * adds what it finds to a device list. Coordinator and threads meet in SearchShared, whose lock
 * guards the end count and the job flags. The time limits and the live thread count are common to
 * all searches.
 */
#include "devices/device_search.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "devices/com_enum.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"

namespace {

// Longest pause between two progress updates while the coordinator waits; a thread that ends wakes
// it sooner.
constexpr int kPollMs = 100;
constexpr int kMaxPort = 256;
constexpr int kPortStateOpens = CPS_VALID;

// The limit is read once as a search begins to wait, the grace time only after that wait is over.
// A change made during a search can therefore still alter its grace time, but not its limit.
std::atomic<uint32_t> g_limitMs{60000};
std::atomic<uint32_t> g_graceMs{5000};
std::atomic<int> g_liveThreads{0};

// What the coordinator and its threads share. Held by shared pointer, since a
// thread left running may end after the coordinator has returned.
struct SearchShared {
    std::mutex lock;
    std::condition_variable changed;
    // Counts threads that have returned and also jobs whose thread could not be started, so that
    // it can reach the number of jobs in either case.
    int ended = 0;
};

// One thread's temporary device and the entries it found. Whoever finishes
// last with it (the thread when it was left running, else the coordinator)
// frees it, so a device is never freed under a thread that still uses it.
// The thread fills a list of its own: the caller's results list may be gone
// by the time a late thread finds something.
struct SearchJob {
    // Null when the temporary device or the job's list could not be made; both thread procedures
    // then return 0 without doing anything.
    DeviceContext* dev = nullptr;
    ItemList* found = nullptr;
    bool portSearch = false;
    std::shared_ptr<SearchShared> shared;
    bool finished = false;   // under shared->lock
    bool abandoned = false;  // under shared->lock
    DWORD exitCode = 0;
};

void FreeJob(SearchJob* job) {
    DEV_Free(job->dev);
    LST_Destroy(job->found);
    delete job;
}

void RunJob(SearchJob* job) {
    // The thread needs a reference of its own: once the lock below is released the coordinator may
    // delete the job, and job->shared with it, while notify_all still needs the condition
    // variable.
    const std::shared_ptr<SearchShared> shared = job->shared;
    DeviceSearchThreadArgs args{job->dev, job->found};
    const DWORD code = job->portSearch ? DEV_PortSearchThreadProc(&args) : DEV_SearchThreadProc(&args);
    bool mine = false;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        job->exitCode = code;
        job->finished = true;
        // Read in the same locked step that sets finished. If the coordinator has already given up
        // on the job, this thread frees it; otherwise the job must not be touched here after the
        // lock is released.
        mine = job->abandoned;
        ++shared->ended;
    }
    shared->changed.notify_all();
    if (mine) FreeJob(job);
    --g_liveThreads;
}

// Starts the job's thread; false when no thread could be made (the job is
// then counted as ended).
bool StartJob(SearchJob* job) {
    // Raised before the thread exists, since a quick thread could otherwise lower the counter
    // before it was raised.
    ++g_liveThreads;
    try {
        std::thread(RunJob, job).detach();
        return true;
    } catch (...) {
        --g_liveThreads;
        // The coordinator waits until the end count equals the number of jobs. A job without a
        // thread must add its share here, or the search would run on to its full time limit.
        std::lock_guard<std::mutex> hold(job->shared->lock);
        job->finished = true;
        ++job->shared->ended;
        return false;
    }
}

uint32_t FoundSoFar(ItemList* results, const std::vector<SearchJob*>& jobs) {
    uint32_t n = LST_Count(results);
    for (const SearchJob* job : jobs) n += LST_Count(job->found);
    return n;
}

// A new device of the same driver; it does not take over the template's link, so callers copy the
// link fields they need.
DeviceContext* NewSearchDevice(const DeviceContext* templ) { return DEV_CreateByName(DEV_GetDriverId(templ)); }

// The leading decimal number of a settings text ("9600:8:none:1").
uint32_t LeadingNumber(const wchar_t* text) {
    // Stops at the first character that is not a digit: "9600:8:none:1" runs through 9, 96, 960
    // and 9600 and ends at the colon. A text without a leading digit gives 0, which LinkFromEntry
    // takes as no baud rate given.
    uint32_t v = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) v = v * 10 + static_cast<uint32_t>(*text - L'0');
    return v;
}

// Points dev's link at the device an entry describes; false for an entry
// that gives no address.
bool LinkFromEntry(DeviceContext* dev, const DeviceSearchEntry& e) {
    CommLink& l = dev->link;
    switch (e.linkType) {
    case COML_SERIAL:
        if (e.comPort <= 0) return false;
        l.type = COML_SERIAL;
        l.comPort = e.comPort;
        if (const uint32_t baud = LeadingNumber(e.settings)) l.baud = baud;
        break;
    case COML_TCP:
        if (!e.host[0]) return false;
        l.type = COML_TCP;
        UTL_CopyTextW(l.host, std::size(l.host), e.host);
        break;
    case COML_USERID:
        if (!e.userId[0]) return false;
        l.type = COML_USERID;
        UTL_CopyTextW(l.userId, std::size(l.userId), e.userId);
        break;
    default:
        return false;
    }
    DEV_UpdateLinkText(dev);
    return true;
}

// A null idFilter lets every id through, but a null categoryFilter rejects drivers that have a
// category. Drivers without a category are not subject to the category filter.
bool PassesFilters(const DeviceInfo& info, const wchar_t* idFilter, const wchar_t* categoryFilter) {
    if (info.typeMask & DEVT_NOSEARCH) return false;
    if (idFilter && !UTL_MultiStrFindW(idFilter, L"All", 1, nullptr) &&
        !UTL_MultiStrFindW(idFilter, info.id, 1, nullptr))
        return false;
    if (info.category && info.category[0] &&
        (!categoryFilter || !UTL_MultiStrFindW(categoryFilter, info.category, 1, nullptr)))
        return false;
    return true;
}

}  // namespace

// Item callback that makes a list own heap copies of its entries. It answers 0 only when the
// memory for a copy is missing; unknown operations answer 1.
int DEV_SearchEntryProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    auto* entry = static_cast<DeviceSearchEntry*>(*slot);
    switch (op) {
    case LSTOP_CREATE: {
        if (!arg) return 1;
        auto* copy = static_cast<DeviceSearchEntry*>(std::malloc(sizeof(DeviceSearchEntry)));
        if (copy) std::memcpy(copy, arg, sizeof(DeviceSearchEntry));
        *slot = copy;
        return copy ? 1 : 0;
    }
    case LSTOP_FREE:
        std::free(entry);
        *slot = nullptr;
        return 1;
    case LSTOP_COMPARE: {
        const auto* other = static_cast<const DeviceSearchEntry*>(arg);
        // An item whose copy failed holds null; it sorts first.
        if (!entry || !other) return entry ? 1 : other ? -1 : 0;
        // Orders by link type first, then by the address that belongs to the type. Ports compare
        // as numbers, so 3 comes before 10; id and settings play no part.
        if (entry->linkType != other->linkType) return entry->linkType < other->linkType ? -1 : 1;
        switch (entry->linkType) {
        case COML_SERIAL:
            return entry->comPort < other->comPort ? -1 : entry->comPort > other->comPort ? 1 : 0;
        case COML_TCP:
            return std::wcsncmp(entry->host, other->host, DEV_SEARCH_HOST_LEN);
        case COML_USERID:
            return std::wcsncmp(entry->userId, other->userId, DEV_SEARCH_USERID_LEN);
        default:
            return 0;
        }
    }
    default:
        return 1;
    }
}

DWORD DEV_PortSearchThreadProc(void* param) {
    auto* args = static_cast<DeviceSearchThreadArgs*>(param);
    if (!args || !args->dev) return 0;
    DeviceContext* dev = args->dev;
    dev->link.type = COML_SERIAL;
    DWORD found = 0;
    if (DEV_Open(dev) == 0) {
        // A non-zero answer from OpIdentify counts as an instrument on this port. Without it no
        // entry is made, and the port is closed either way.
        if (dev->ops.OpIdentify && dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr)) {
            DeviceSearchEntry e{};
            e.linkType = COML_SERIAL;
            e.comPort = dev->link.comPort;
            PLT_swprintf(e.settings, DEV_SEARCH_SETTINGS_LEN, L"%lu:%d:%s:%s", dev->link.baud,
                         static_cast<int>(dev->link.dataBits), COM_ParityText(dev->link.parity),
                         COM_StopBitsText(dev->link.stopBits));
            static_assert(DEV_SEARCH_ID_LEN == DEV_ID_LEN, "the entry keeps the whole identification list");
            std::wmemcpy(e.id, dev->id, DEV_ID_LEN);
            e.state = 1;
            if (args->results && LST_Append(args->results, &e)) found = 1;
        }
        DEV_Close(dev);
    }
    return found;
}

DWORD DEV_SearchThreadProc(void* param) {
    auto* args = static_cast<DeviceSearchThreadArgs*>(param);
    if (!args || !args->dev || !args->dev->ops.OpSearch) return 0;
    return static_cast<DWORD>(args->dev->ops.OpSearch(args->dev, args->results));
}

// Adds to results without clearing it, so the returned count includes entries the caller left
// there. percent and found may be null; ports may be null too, which skips the serial probes.
int DEV_SearchPorts(DeviceContext* dev, ItemList* ports, ItemList* results, uint16_t* percent, int32_t* found) {
    if (percent) *percent = 0;
    if (!dev || !results) return 0;
    auto shared = std::make_shared<SearchShared>();
    std::vector<SearchJob*> jobs;

    auto addJob = [&](DeviceContext* tmp, bool portSearch) {
        auto* job = new (std::nothrow) SearchJob;
        if (!job) {
            DEV_Free(tmp);
            return;
        }
        job->dev = tmp;
        // Drivers append entries from their stack: the list must copy them.
        job->found = LST_Create(DEV_SearchEntryProc);
        job->portSearch = portSearch;
        job->shared = shared;
        if (!job->found) {
            // Without a list of its own the thread has nowhere to put entries.
            DEV_Free(job->dev);
            job->dev = nullptr;
        }
        jobs.push_back(job);
        // The result can be ignored: when no thread starts, StartJob has already marked the job as
        // ended.
        StartJob(job);
    };

    if ((dev->link.kinds & COMK_SERIAL) && ports) {
        // The numbers, stored directly in the item pointers, are copied out first so that the list
        // is not held while devices and threads are created.
        std::vector<int> numbers;
        {
            ItemListHold hold(ports);
            for (ItemNode* n = ports->first; n; n = n->next)
                numbers.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(n->data)));
        }
        for (int port : numbers) {
            DeviceContext* tmp = NewSearchDevice(dev);
            if (tmp) {
                const CommLink& t = dev->link;
                CommLink& l = tmp->link;
                l.type = COML_SERIAL;
                l.comPort = t.comPort;
                l.baud = t.baud;
                l.dataBits = t.dataBits;
                l.parity = t.parity;
                l.stopBits = t.stopBits;
                l.handshake = t.handshake;
                l.inQueue = t.inQueue;
                l.outQueue = t.outQueue;
                l.comPort = port;
                l.timeout = t.timeout;
                // Set to 0 and not copied from the template, unlike the timeout; the driver search
                // below does the same.
                l.retries = 0;
                DEV_UpdateLinkText(tmp);
            }
            addJob(tmp, true);
        }
    }
    // Runs alongside the port probes, and also for a driver that has no serial link.
    if (dev->ops.OpSearch) {
        DeviceContext* tmp = NewSearchDevice(dev);
        if (tmp) {
            const CommLink& t = dev->link;
            CommLink& l = tmp->link;
            l.type = t.type;
            std::wmemcpy(l.host, t.host, std::size(l.host));
            l.port = t.port;
            l.connectTimeout = t.connectTimeout;
            std::wmemcpy(l.userId, t.userId, std::size(l.userId));
            l.timeout = t.timeout;
            l.retries = 0;
            DEV_UpdateLinkText(tmp);
        }
        addJob(tmp, false);
    }

    const int threads = static_cast<int>(jobs.size());
    if (threads > 0) {
        const double start = CLK_NowMs();
        const double limit = g_limitMs.load();
        std::unique_lock<std::mutex> hold(shared->lock);
        // The end count is checked under the lock before each wait, so a thread ending between two
        // waits is not missed. Any wake-up, even one without cause, just refreshes the progress:
        // with 3 of 8 threads ended, percent shows 37.
        while (shared->ended < threads && CLK_NowMs() - start < limit) {
            shared->changed.wait_for(hold, std::chrono::milliseconds(kPollMs));
            if (found) *found = static_cast<int32_t>(FoundSoFar(results, jobs));
            if (percent) *percent = static_cast<uint16_t>(shared->ended * 100 / threads);
        }
        // Returns at once when all threads have ended. With the default values the two waits
        // together last up to about 65 seconds.
        shared->changed.wait_for(hold, std::chrono::milliseconds(g_graceMs.load()),
                                 [&] { return shared->ended >= threads; });
        // Threads that are done hand over their entries; the others are left
        // to free their own devices when they end.
        for (SearchJob* job : jobs) {
            if (!job->finished) {
                job->abandoned = true;
                continue;
            }
            for (ItemNode* n = job->found ? job->found->first : nullptr; n; n = n->next) {
                if (!n->data) continue;
                if (results->proc) {
                    // With a copying callback such as DEV_SearchEntryProc the original stays in
                    // the job's list and is freed with it.
                    LST_Append(results, n->data);
                } else {
                    // A list without an item callback keeps the pointer: hand over the block.
                    LST_Append(results, n->data);
                    // Destroying the job's list then frees a null pointer, which does nothing, and
                    // not the block that results now holds.
                    n->data = nullptr;
                }
            }
        }
        hold.unlock();
        for (SearchJob* job : jobs)
            if (job->finished) FreeJob(job);
    }
    LST_Sort(results, 0);
    const uint32_t count = LST_Count(results);
    if (percent) *percent = 100;
    if (found) *found = static_cast<int32_t>(count);
    return static_cast<int>(count);
}

// Stricter entry point: a null ports list ends the call with 0 before the driver's own search
// could run.
int DEV_SearchPortsChecked(DeviceContext* dev, ItemList* ports, ItemList* results, uint16_t* percent,
                           int32_t* found) {
    if (!dev || !ports || !results) return 0;
    return DEV_SearchPorts(dev, ports, results, percent, found);
}

int DEV_SearchDevice(DeviceContext* dev, ItemList* results, int /*reserved*/, uint16_t* percent, int32_t* found) {
    if (!dev || !results) return 0;
    LST_Clear(results);
    ItemList* ports = CENUM_ListPortNumbers(kMaxPort, kPortStateOpens);
    const int n = DEV_SearchPorts(dev, ports, results, percent, found);
    LST_Destroy(ports);
    if (percent) *percent = 100;
    if (found) *found = n;
    return static_cast<int>(LST_Count(results));
}

// Returns the number of devices added to list. The optional outputs may be null, and so may go,
// which then means the run cannot be stopped by the caller.
int DEV_SearchAll(DeviceList* list, int* go, uint16_t* percent, const wchar_t** currentId, int32_t* currentCount,
                  const wchar_t* idFilter, const wchar_t* categoryFilter) {
    if (!list) return 0;
    if (percent) *percent = 0;
    ItemList* ports = CENUM_ListPortNumbers(kMaxPort, kPortStateOpens);
    ItemList* results = LST_Create(DEV_SearchEntryProc);
    const DriverRegistryEntry* rows = DEV_GetRegistry();
    const int rowCount = DEV_CountEntries(rows);
    int added = 0;
    bool stop = !results;
    // go is looked at only between drivers, so clearing it lets the current driver finish its
    // search and its additions first.
    for (int r = 0; r < rowCount && !stop && (!go || *go); ++r) {
        DeviceInfo info;
        if (!DEV_CallInfo(rows[r].info, &info) || !PassesFilters(info, idFilter, categoryFilter)) continue;
        if (currentId) *currentId = info.id;
        if (currentCount) *currentCount = added;
        DeviceContext* dev = DEV_Create(rows[r].create);
        if (!dev) {
            stop = true;
            break;
        }
        LST_Clear(results);
        DEV_SearchPorts(dev, ports, results, nullptr, nullptr);
        for (ItemNode* n = results->first; n && !stop; n = n->next) {
            const auto* e = static_cast<const DeviceSearchEntry*>(n->data);
            if (!e || !LinkFromEntry(dev, *e)) continue;
            // A device that cannot be opened at this moment is still added, only without having
            // been identified.
            if (DEV_Open(dev) == 0) {
                DEV_Identify(dev, nullptr, nullptr, nullptr, nullptr);
                DEV_Close(dev);
            }
            if (DEV_AddToList(dev, list) != 0) {
                stop = true;
                break;
            }
            ++added;
            // The list now holds the added device, so the next entry needs a new one. The spare
            // left after the last entry is freed below.
            dev = DEV_Create(rows[r].create);
            if (!dev) stop = true;
        }
        DEV_Free(dev);
        // With 12 rows, finishing the fifth (r = 4) gives 500 / 12 = 41.
        if (percent) *percent = static_cast<uint16_t>((r + 1) * 100 / rowCount);
    }
    // Rows skipped at the end leave no step of their own; a detection that
    // went through every row is complete.
    if (percent && !stop && (!go || *go)) *percent = 100;
    LST_Destroy(results);
    LST_Destroy(ports);
    if (currentCount) *currentCount = added;
    return added;
}

// A zero leaves that limit as it is, so either one can be changed alone.
void DEV_SetSearchTimeLimits(uint32_t limitMs, uint32_t graceMs) {
    if (limitMs) g_limitMs = limitMs;
    if (graceMs) g_graceMs = graceMs;
}

// Includes threads that outlived their search; 0 means that no search thread is still running a
// driver.
int DEV_CountSearchThreads() { return g_liveThreads.load(); }
