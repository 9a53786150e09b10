// Splitting the work on a large page into parts that run side by side: the
// text of a page is read, split into lines, parsed and composed in parts of
// a few megabytes each, one thread per part from a set kept for the rounds
// of one task (PartThreads); the element lines are laid out in smaller
// chunks handed out in order (run_in_chunks). Small pages take one part and
// never start a thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <pthread.h>
#ifdef __linux__
#include <sched.h>
#endif

namespace sintesi {

// Below this much text per part a thread costs more than it saves.
inline constexpr std::size_t min_part_bytes = std::size_t{4} << 20;
inline constexpr unsigned max_parts = 16;
// Work handed out in chunks (see run_in_chunks) takes at most this many.
inline constexpr unsigned max_chunks = 8 * max_parts;

// How many parts `bytes` of text are worth: two per core, up to max_parts,
// each of at least min_part_bytes.
inline unsigned part_count(std::size_t bytes) {
    // Small pages, the usual ones, never ask how many cores there are.
    if (bytes < 2 * min_part_bytes) return 1;
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    // The cores this process may run on, when it is bound to fewer.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        unsigned n = static_cast<unsigned>(CPU_COUNT(&allowed));
        if (n > 0 && (cores == 0 || n < cores)) cores = n;
    }
#endif
    if (cores == 0) cores = 1;
    // Twice as many parts as cores: parts of equal bytes are seldom equal
    // work, and smaller ones even out on the cores.
    cores *= 2;
    if (cores > max_parts) cores = max_parts;
    std::size_t worth = bytes / min_part_bytes;
    return worth < cores ? static_cast<unsigned>(worth) : cores;
}

// Where part p begins when [first, end) (indices or addresses) is cut into
// `parts` nearly equal parts; part `parts` begins at `end`.
template <class T>
T part_start(T first, T end, unsigned p, unsigned parts) {
    using Span = decltype(end - first);
    return first + static_cast<Span>(static_cast<std::uint64_t>(end - first) * p / parts);
}

namespace detail {

// A flag that threads wait on until it is set, with the lock and condition
// of the threads library (the waits of std::atomic lose wake-ups on some of
// the platforms built for).
struct Signal {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    Signal() = default;
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;
    ~Signal() {
        pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&lock);
    }
    // Changes what the waiters watch, under the lock, and wakes them all.
    template <class Change>
    void change(Change &&what) {
        pthread_mutex_lock(&lock);
        what();
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
    }
    // Waits until ready() holds, then runs then() still under the lock.
    template <class Ready, class Then>
    void wait_until(Ready &&ready, Then &&then) {
        pthread_mutex_lock(&lock);
        while (!ready()) pthread_cond_wait(&changed, &lock);
        then();
        pthread_mutex_unlock(&lock);
    }
    void set(bool *flag) {
        change([&] { *flag = true; });
    }
    void wait_for(const bool *flag) {
        wait_until([&] { return *flag; }, [] {});
    }
};

}  // namespace detail

// Threads kept for the rounds of parts that one task runs one after the
// other, woken for each round instead of started anew: starting a thread
// costs tens of microseconds, and a large page takes a dozen rounds of up to
// sixteen parts. Threads are started when a round first needs them, before
// the round begins, so that none waits for the memory map that running parts
// fault in; they are stopped and joined when the set goes.
struct PartThreads {
    detail::Signal signal;
    struct Helper {
        PartThreads *threads;
        unsigned part;    // the part of each round that this thread runs
        unsigned joined;  // the round before its first
    } helper[max_parts];
    pthread_t thread[max_parts];
    unsigned started = 0;  // threads for parts 1 to `started`
    bool failed = false;   // a thread could not be started: no more are tried
    // The current round, under the signal's lock.
    unsigned round = 0;
    unsigned parts = 0;
    void (*call)(void *work, unsigned part) = nullptr;
    void *work = nullptr;
    bool done[max_parts] = {};
    bool stop = false;

    PartThreads() = default;
    PartThreads(const PartThreads &) = delete;
    PartThreads &operator=(const PartThreads &) = delete;
    ~PartThreads() {
        signal.change([&] { stop = true; });
        for (unsigned p = 1; p <= started; ++p) pthread_join(thread[p], nullptr);
    }
};

namespace detail {
inline void *serve_parts(void *helper) {
    auto *h = static_cast<PartThreads::Helper *>(helper);
    PartThreads *t = h->threads;
    unsigned seen = h->joined;
    for (;;) {
        bool stop = false, mine = false;
        void (*call)(void *, unsigned) = nullptr;
        void *work = nullptr;
        t->signal.wait_until([&] { return t->stop || t->round != seen; },
                             [&] {
                                 stop = t->stop;
                                 seen = t->round;
                                 mine = h->part < t->parts;
                                 call = t->call;
                                 work = t->work;
                             });
        if (stop) return nullptr;
        if (!mine) continue;
        call(work, h->part);
        t->signal.set(&t->done[h->part]);
    }
}
template <class F>
void call_part(void *work, unsigned part) {
    (*static_cast<F *>(work))(part);
}
}  // namespace detail

// Calls work(p) for every p in [0, parts): part 0 on the calling thread,
// part p on thread p of `threads` (of a set of its own when null). A thread
// that cannot be started leaves its part to the calling thread, so every
// part runs whatever the system allows. Returns once all are done.
template <class F>
void run_in_parts(PartThreads *threads, unsigned parts, F &work) {
    if (parts <= 1) {
        if (parts == 1) work(0u);
        return;
    }
    if (!threads) {
        PartThreads own;
        run_in_parts(&own, parts, work);
        return;
    }
    PartThreads *t = threads;
    if (parts > max_parts) parts = max_parts;
    while (t->started + 1 < parts && !t->failed) {
        unsigned p = t->started + 1;
        t->helper[p] = {t, p, t->round};
        if (pthread_create(&t->thread[p], nullptr, detail::serve_parts, &t->helper[p]) == 0) t->started = p;
        else t->failed = true;
    }
    t->signal.change([&] {
        t->parts = parts;
        t->call = detail::call_part<F>;
        t->work = &work;
        for (unsigned p = 0; p < parts; ++p) t->done[p] = false;
        ++t->round;
    });
    work(0u);
    for (unsigned p = 1; p < parts; ++p) {
        if (p <= t->started) t->signal.wait_for(&t->done[p]);
        else work(p);
    }
}

template <class F>
void run_in_parts(unsigned parts, F &work) {
    run_in_parts(nullptr, parts, work);
}

// Calls work(k) for every k in [0, chunks), each chunk taken by the first
// of `workers` threads (those of `threads`, or threads of its own when null)
// to ask for the next one, and finished(k) on the calling thread as soon as
// chunk k and every chunk before it are done, in the order of the chunks:
// with several chunks per thread, the first results are taken while later
// ones are still being made. Where no thread can be started, the calling
// thread makes every chunk itself. Returns once all are done.
template <class F, class G>
void run_in_chunks(PartThreads *threads, unsigned workers, unsigned chunks, F &work, G &&finished) {
    if (chunks > max_chunks) chunks = max_chunks;
    struct {
        std::atomic<unsigned> next{0};
        detail::Signal signal;
        bool done[max_chunks] = {};
    } shared;
    auto take = [&]() {
        unsigned k = shared.next.fetch_add(1);
        if (k >= chunks) return false;
        work(k);
        shared.signal.set(&shared.done[k]);
        return true;
    };
    PartThreads own;
    PartThreads *t = threads ? threads : &own;
    auto part = [&](unsigned p) {
        if (p > 0) {
            while (take()) {
            }
            return;
        }
        // With no thread to make them, the calling thread makes the chunks
        // itself, each as it is next to be finished.
        const bool alone = workers == 0 || t->started == 0;
        for (unsigned k = 0; k < chunks; ++k) {
            if (alone) take();
            shared.signal.wait_for(&shared.done[k]);
            finished(k);
        }
    };
    run_in_parts(t, workers + 1, part);
}

}  // namespace sintesi
