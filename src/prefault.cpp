// vorlant: the raster's first touch, on threads of its own ahead of the
// decoder.
//
// The kernel clears and maps a fresh raster's pages when they are first
// written. Left to the decoder, that work runs on the decoder's thread, a
// page at a time in front of the bytes it writes; on a large raster it is
// most of the decoding time, and right after another process has freed
// much memory it can cost several times more. Here a few other threads ask
// the kernel to map the pages before the decoder gets there, with madvise
// MADV_POPULATE_WRITE: the pages are mapped writable as if written, and
// nothing is written to them, so that no byte the decoder has written is
// ever touched. They go in steps that end at 2 MiB boundaries, so that a
// huge page is one step, and never more than `window` bytes ahead of the
// decoder: an image that fails early has had little more mapped than it
// used, and no step reaches outside the raster.
#include "vorlant.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

// Rasters smaller than this are left to the decoder: starting a thread
// costs about what it saves there.
static constexpr std::size_t least = std::size_t{16} << 20;

// The farthest the mapped pages run ahead of the decoder's cursor.
static constexpr std::size_t window = std::size_t{16} << 20;

// A thread for every this many bytes of raster, up to `touchers`.
static constexpr std::size_t perthread = std::size_t{8} << 20;

// Steps end at multiples of this, the size of a huge page.
static constexpr std::uintptr_t step = std::uintptr_t{1} << 21;

// The raster being touched, from starttouch to stoptouch: it starts at
// `base`, and its whole pages run from `from` to `to`. `threads` touch it.
// The pages from `next` on have not been handed to a thread; a thread takes
// those from `next` to the next step boundary or to `allowed`, the farthest
// the decoder lets the threads run ahead of it, whichever comes first.
// `started` is set once the first thread has started the others,
// `stopping` when they are to end. The mutex guards every field from
// `next` on; `base` and `touchmark` belong to the decoder's thread.
static std::uintptr_t base, from, to;
static unsigned threads;
static std::uintptr_t next, allowed;
static bool started, stopping;
static std::mutex guard;
static std::condition_variable changed;
static std::thread first;
std::size_t touchmark = SIZE_MAX;

// Map the pages from a to b writable, as if written, without writing to
// them; false where the kernel cannot (before Linux 5.14) or refuses.
static bool populate(std::uintptr_t a, std::uintptr_t b)
{
#ifdef MADV_POPULATE_WRITE
    return madvise(reinterpret_cast<void *>(a), b - a, MADV_POPULATE_WRITE) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

// A step the kernel refuses (memory runs out, say) ends the touching: the
// decoder then meets what it would have met without it.
static void touch(std::uintptr_t a, std::uintptr_t b)
{
    if (!populate(a, b)) {
        std::lock_guard<std::mutex> lock(guard);
        next = to;
    }
}

// Touch steps as the decoder allows them, until told to stop.
static void run()
{
    std::unique_lock<std::mutex> lock(guard);
    for (;;) {
        changed.wait(lock, [] { return stopping || (started && next < allowed); });
        if (stopping)
            return;
        std::uintptr_t a = next;
        std::uintptr_t b = std::min((a + step) & ~(step - 1), allowed);
        next = b;
        lock.unlock();
        touch(a, b);
        lock.lock();
    }
}

// The first thread starts the others, so that the decoder's thread pays
// for one thread start only; a thread the system refuses is one fewer. No
// step is taken before they have all started: a step holds the process's
// memory map, which starting a thread changes.
static void starter()
{
    std::array<std::thread, touchers> others;
    for (unsigned t = 1; t < threads; t++) {
        try {
            others[t] = std::thread(run);
        } catch (const std::exception &) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(guard);
        started = true;
    }
    changed.notify_all();
    run();
    for (std::thread &t : others)
        if (t.joinable())
            t.join();
}

void starttouch(std::uint8_t *start, std::size_t size, unsigned most)
{
    if (size < least)
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    base = reinterpret_cast<std::uintptr_t>(start);
    from = (base + page - 1) & ~(page - 1);
    to = (base + size) & ~(page - 1);
    threads = static_cast<unsigned>(
        std::min<std::size_t>({most, touchers, cpus() - 1, size / perthread}));
    if (threads == 0 || to - from <= page)
        return;
    // The raster's first page, which the decoder writes first: where it
    // cannot be mapped so, the pages are left to the decoder.
    if (!populate(from, from + page))
        return;
    next = from + page;
    allowed = std::min(to, (base + window) & ~(step - 1));
    started = stopping = false;
    try {
        first = std::thread(starter);
    } catch (const std::exception &) {
        return;
    }
    touchmark = window / 2;
}

// The raster's first `done` bytes are written: pages the decoder has
// passed are handed out no more, and the threads may run `window` bytes
// ahead of it. The next report is wanted half a window on.
void touchprogress(std::size_t done)
{
    if (!first.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(guard);
        std::uintptr_t at = base + done;
        if (next < at)
            next = std::min(to, (at + step - 1) & ~(step - 1));
        allowed = std::min(to, std::max(next, (at + window) & ~(step - 1)));
        touchmark = allowed == to ? SIZE_MAX : done + window / 2;
    }
    changed.notify_all();
}

// When this returns, no thread touches the raster any more.
void stoptouch()
{
    touchmark = SIZE_MAX;
    if (!first.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(guard);
        stopping = true;
    }
    changed.notify_all();
    first.join();
}
