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
//
// Nothing may fail for want of memory once the pieces have begun to go
// out, so that a compact document is never cut off inside its data, nor a
// PDF inside its image. The rooms of the pieces that threads compress and
// that `holdbytes` holds, each as large as a piece can be, are made when
// the pipeline starts; a piece written gives its room back. Once finish
// has begun, a chunk is taken only with a room to spare. Before, while the
// caller is still decoding, a chunk without one holds bytes of its own,
// as many as it has, so that small pieces still fill `holdbytes`; finish
// waits for those pieces before it writes any, and hands a failed one to
// `write` first. A compressor that throws for want of memory fails its
// piece likewise.
#include "vorlant.h"

#include <algorithm>
#include <new>
#include <system_error>

void pipeline::start(std::size_t count, unsigned threads, std::size_t room, compressor squeeze,
                     std::function<std::size_t(std::size_t)> rowsneeded)
{
    chunks = count;
    compress = std::move(squeeze);
    needs = std::move(rowsneeded);
    pieces.assign(chunks, piece{});
    // A room for every thread at work and for the pieces of `holdbytes`,
    // pieces of a quarter of a room: a photograph's chunks shrink to half
    // or so, and with rooms for whole ones alone the threads wait on the
    // writer more than `holdbytes` makes them (a tenth longer at level 3).
    // A room's pages are touched only as far as its pieces fill it.
    roomsize = room;
    std::size_t most = std::min(chunks, threads + 4 * holdbytes / std::max<std::size_t>(room, 1));
    rooms.resize(most);
    for (std::vector<std::uint8_t> &r : rooms)
        r.reserve(room);
    roomed = most;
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
    return taken < chunks && held < holdbytes && (!rooms.empty() || !writing) &&
           ready >= needs(taken);
}

void pipeline::take(unsigned thread, std::unique_lock<std::mutex> &lock)
{
    std::size_t c = taken++;
    piece &p = pieces[c];
    if (!rooms.empty()) {
        p.bytes = std::move(rooms.back());
        rooms.pop_back();
    }
    lock.unlock();
    try {
        compress(thread, c, p);
    } catch (const std::bad_alloc &) {
        p.failed = true;
    }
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
    writing = true;
    changed.notify_all();
    // Until each of them is done; the caller's thread compresses the
    // chunks it can meanwhile. No room has come back yet: the chunks taken
    // before `roomed` have one, those from it on bytes of their own.
    auto wait = [&](const piece &p) {
        while (!p.done) {
            if (takeable())
                take(0, lock);
            else
                changed.wait(lock);
        }
    };
    for (std::size_t c = roomed, before = taken; c < before; c++) {
        wait(pieces[c]);
        if (pieces[c].failed) {
            lock.unlock();
            write(c, pieces[c]);
            lock.lock();
            break;
        }
    }
    while (written < chunks) {
        piece &p = pieces[written];
        if (p.done) {
            lock.unlock();
            write(written, p);
            std::size_t size = p.bytes.size();
            std::vector<std::uint8_t> bytes = std::move(p.bytes);
            p = piece{};
            bytes.clear();
            lock.lock();
            // A room goes back; bytes of a piece's own, smaller, are freed.
            if (bytes.capacity() >= roomsize && rooms.size() < rooms.capacity())
                rooms.push_back(std::move(bytes));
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
    rooms.clear();
    writing = false;
}
