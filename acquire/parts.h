// Splitting the work on a large page into parts that run side by side: the
// text of a page is read, split into lines, parsed and laid out in parts of
// a few megabytes each, one thread per part. Small pages take one part and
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
    // Sets *flag and wakes every waiter.
    void set(bool *flag) {
        pthread_mutex_lock(&lock);
        *flag = true;
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
    }
    void wait_for(const bool *flag) {
        pthread_mutex_lock(&lock);
        while (!*flag) pthread_cond_wait(&changed, &lock);
        pthread_mutex_unlock(&lock);
    }
};

template <class F>
struct PartCall {
    F *work;
    unsigned part;
    Signal *start;
    const bool *go;
    pthread_t thread;
    bool started;
};
template <class F>
void *run_part(void *call) {
    auto *c = static_cast<PartCall<F> *>(call);
    c->start->wait_for(c->go);
    (*c->work)(c->part);
    return nullptr;
}
}  // namespace detail

// Calls work(p) for every p in [0, parts): part 0 on the calling thread, the
// others on threads of their own, which begin once all of them exist:
// creating a thread maps its stack, which would wait for the memory that
// running parts fault in. A thread that cannot be started leaves its part to
// the calling thread, so every part runs whatever the system allows.
// After part p and every part before it are done, finished(p) runs on the
// calling thread, in the order of the parts, while later parts may still
// run. Returns once all are done.
template <class F, class G>
void run_in_parts(unsigned parts, F &work, G &&finished) {
    if (parts > max_parts) parts = max_parts;
    detail::PartCall<F> calls[max_parts];
    detail::Signal start;
    bool go = false;
    for (unsigned p = 1; p < parts; ++p) {
        calls[p] = {&work, p, &start, &go, {}, false};
        calls[p].started = pthread_create(&calls[p].thread, nullptr, detail::run_part<F>, &calls[p]) == 0;
    }
    if (parts > 1) start.set(&go);
    if (parts > 0) {
        work(0u);
        finished(0u);
    }
    for (unsigned p = 1; p < parts; ++p) {
        if (calls[p].started) pthread_join(calls[p].thread, nullptr);
        else work(p);
        finished(p);
    }
}

template <class F>
void run_in_parts(unsigned parts, F &work) {
    run_in_parts(parts, work, [](unsigned) {});
}

namespace detail {
template <class F>
struct Chunks {
    F *work;
    unsigned count;
    std::atomic<unsigned> next{0};
    Signal signal;  // of go and of each done
    bool go = false;
    bool done[max_chunks] = {};
};
template <class F>
void *run_chunks(void *shared) {
    auto *c = static_cast<Chunks<F> *>(shared);
    c->signal.wait_for(&c->go);
    for (unsigned k; (k = c->next.fetch_add(1)) < c->count;) {
        (*c->work)(k);
        c->signal.set(&c->done[k]);
    }
    return nullptr;
}
}  // namespace detail

// Calls work(k) for every k in [0, chunks) on `workers` threads of their
// own, each taking the first chunk that none has taken yet, and finished(k)
// on the calling thread as soon as chunk k and every chunk before it are
// done, in the order of the chunks: with several chunks per thread, the
// calling thread takes the first results while later ones are still being
// made. The threads begin once all of them exist, as in run_in_parts.
// When no thread can be started the calling thread does all the work.
// Returns once all are done.
template <class F, class G>
void run_in_chunks(unsigned workers, unsigned chunks, F &work, G &&finished) {
    if (workers > max_parts) workers = max_parts;
    if (chunks > max_chunks) chunks = max_chunks;
    detail::Chunks<F> shared;
    shared.work = &work;
    shared.count = chunks;
    pthread_t thread[max_parts];
    unsigned started = 0;
    for (unsigned w = 0; w < workers; ++w)
        if (pthread_create(&thread[started], nullptr, detail::run_chunks<F>, &shared) == 0) ++started;
    shared.signal.set(&shared.go);
    if (!started) detail::run_chunks<F>(&shared);
    for (unsigned k = 0; k < chunks; ++k) {
        shared.signal.wait_for(&shared.done[k]);
        finished(k);
    }
    for (unsigned w = 0; w < started; ++w) pthread_join(thread[w], nullptr);
}

}  // namespace sintesi
