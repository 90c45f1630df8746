// How a background job hands its result to the frame thread, which alone writes the launcher's
// session: the job fills one slot and posts it; the frame thread takes the result once a frame
// looks and finds it posted. The slot is shared, so a job whose result is never taken (the
// launcher ended first) still writes into memory of its own.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

template <typename Result>
class Mailbox {
public:
    // The job's side.
    struct Slot {
        // Fills the result, then marks it posted (release): a frame thread that sees the mark
        // sees the whole result.
        void post(Result value) {
            result = std::move(value);
            posted.store(true, std::memory_order_release);
        }
        // Set by the frame thread; a job that can end early looks at it.
        std::atomic<bool> stopRequested{false};

    private:
        friend class Mailbox;
        Result result{};
        std::atomic<bool> posted{false};
    };

    // Frame thread: a fresh slot for a job about to start, to be handed to it. A result still
    // expected in the old slot is dropped.
    std::shared_ptr<Slot> open() {
        m_slot = std::make_shared<Slot>();
        return m_slot;
    }

    // A job was started and its result has not been taken yet.
    bool expecting() const { return m_slot != nullptr; }

    // Frame thread: the job's result once it is posted, exactly once; nothing before.
    std::optional<Result> take() {
        if (!m_slot || !m_slot->posted.load(std::memory_order_acquire)) return std::nullopt;
        std::optional<Result> result(std::move(m_slot->result));
        m_slot.reset();
        return result;
    }

    // Frame thread: asks the job to stop early and forgets it; its result is never taken.
    void abandon() {
        if (m_slot) m_slot->stopRequested.store(true);
        m_slot.reset();
    }

private:
    std::shared_ptr<Slot> m_slot;
};

// A job's thread that is waited for, not left behind: starting another one and destroying the
// object both wait for the one before to return.
class JoinedThread {
public:
    JoinedThread() = default;
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    ~JoinedThread() { join(); }

    template <typename Work>
    void start(Work&& work) {
        join();
        m_thread = std::thread(std::forward<Work>(work));
    }

    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};
