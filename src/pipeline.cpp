// vorlant: the pipeline that compresses a compact document's samples on
// several threads and writes the compressed pieces in order.
//
// The samples come in a fixed sequence of chunks. Chunk c can be
// compressed once the rows it reads are final, and its piece is held,
// by its size, until every piece before it has been written. Chunks are
// taken in order by whichever thread is free: the pipeline's own threads
// from the start, and the caller's thread too once it calls finish, which
// writes the pieces as they come. While the caller is still decoding
// nothing is written, so the held pieces grow; no chunk is taken while
// they hold `holdbytes` or more, so that what is held stays under that
// bound and what the threads compress at the moment.
#include "vorlant.h"

#include <new>
#include <system_error>

void pipeline::start(std::size_t count, unsigned threads, compressor squeeze,
                     std::function<std::size_t(std::size_t)> rowsneeded)
{
    chunks = count;
    compress = std::move(squeeze);
    needs = std::move(rowsneeded);
    try {
        pieces.assign(chunks, piece{});
    } catch (const std::bad_alloc &) {
        fatal("not enough memory for image");
    }
    ready = 0;
    taken = written = 0;
    held = 0;
    // A thread the system cannot start leaves its chunks to the others,
    // and finally to the caller's.
    for (unsigned t = 1; t < threads; t++) {
        try {
            pool.emplace_back([this, t] { run(t); });
        } catch (const std::system_error &) {
            break;
        }
    }
}

void pipeline::rows(std::size_t final)
{
    std::lock_guard<std::mutex> lock(guard);
    ready = final;
    changed.notify_all();
}

bool pipeline::takeable() const
{
    return taken < chunks && held < holdbytes && ready >= needs(taken);
}

void pipeline::take(unsigned thread, std::unique_lock<std::mutex> &lock)
{
    std::size_t c = taken++;
    piece &p = pieces[c];
    lock.unlock();
    compress(thread, c, p);
    lock.lock();
    p.done = true;
    held += p.bytes.size();
    changed.notify_all();
}

void pipeline::run(unsigned thread)
{
    std::unique_lock<std::mutex> lock(guard);
    for (;;) {
        changed.wait(lock, [this] { return taken == chunks || takeable(); });
        if (taken == chunks)
            return;
        take(thread, lock);
    }
}

void pipeline::finish(const std::function<void(std::size_t, const piece &)> &write)
{
    std::unique_lock<std::mutex> lock(guard);
    ready = SIZE_MAX;
    changed.notify_all();
    while (written < chunks) {
        piece &p = pieces[written];
        if (p.done) {
            lock.unlock();
            write(written, p);
            std::size_t size = p.bytes.size();
            p = piece{};
            lock.lock();
            held -= size;
            written++;
            changed.notify_all();
        } else if (takeable()) {
            take(0, lock);
        } else {
            changed.wait(lock);
        }
    }
    lock.unlock();
    for (std::thread &t : pool)
        t.join();
    pool.clear();
    pieces.clear();
}
