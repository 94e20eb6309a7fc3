// ExecutorError and its companion types: what an executor operation reports instead of doing its
// work. Each type has its display text (the message a user reads) and its debug rendering (the
// variant name with its payload, as it appears in the loops' stop messages, for example
// `SpawnFailed(Cancelled)` or `ResourceExhausted("worker 1 scheduler admission queue is full")`).
//
// Several variants are never raised by this system; they exist so that the error vocabulary is
// complete and stable.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace parvex {

enum class TaskErrorKind : std::uint8_t {
    Io,
    Network,
    FileSystem,
    PermissionDenied,
    NotFound,
    WouldBlock,
    Interrupted,
    InvalidInput,
    Other,
};

struct TaskError {
    enum class Kind : std::uint8_t {
        Cancelled,
        Panicked,
        Timeout,
        ResourceExhausted,
        InvalidOperation,
        ExecutionFailed,  // carries `execution`
        ExecutionTimeout,
        ResultNotFound,
        SpawnFailed,
        InvalidState,
        AlreadyCompleted,
    };
    Kind kind = Kind::Cancelled;
    TaskErrorKind execution = TaskErrorKind::Other;

    bool operator==(const TaskError& other) const noexcept {
        return kind == other.kind && (kind != Kind::ExecutionFailed || execution == other.execution);
    }
};

struct SchedulerError {
    enum class Kind : std::uint8_t {
        QueueFull,
        QueueEmpty,
        StealFailed,
        InvalidState,
        SystemFailure,  // carries `text`
        InvalidScheduler,
    };
    Kind kind = Kind::InvalidState;
    std::string text;

    bool operator==(const SchedulerError& other) const {
        return kind == other.kind && (kind != Kind::SystemFailure || text == other.text);
    }
};

struct PlacementCause {
    enum class Kind : std::uint8_t { Unsupported, OutOfRange, Os };
    Kind kind = Kind::Unsupported;
    std::int32_t code = 0;  // for Os

    bool operator==(const PlacementCause& other) const noexcept {
        return kind == other.kind && (kind != Kind::Os || code == other.code);
    }
};

class ExecutorError {
public:
    enum class Kind : std::uint8_t {
        ShuttingDown,
        AlreadyRunning,
        InvalidConfiguration,
        InvalidLocalQueueInitialCapacity,  // requested
        ThreadPoolCreationFailed,
        SpawnFailed,         // task
        ResourceExhausted,   // text
        PerformanceAnomaly,  // text
        NoSchedulerAvailable,
        SchedulerError,         // scheduler
        WorkerPlacementFailed,  // worker, processor, cause
    };

    static ExecutorError shutting_down() { return ExecutorError(Kind::ShuttingDown); }
    static ExecutorError already_running() { return ExecutorError(Kind::AlreadyRunning); }
    static ExecutorError invalid_configuration() { return ExecutorError(Kind::InvalidConfiguration); }
    static ExecutorError invalid_local_queue_initial_capacity(std::uint64_t requested);
    static ExecutorError thread_pool_creation_failed() { return ExecutorError(Kind::ThreadPoolCreationFailed); }
    // `cause`: the exception of a failed loop body, if any (kept for diagnosis; not part of the
    // value's identity or texts).
    static ExecutorError spawn_failed(TaskError task, std::exception_ptr cause = nullptr);
    static ExecutorError resource_exhausted(std::string text);
    static ExecutorError performance_anomaly(std::string text);
    static ExecutorError no_scheduler_available() { return ExecutorError(Kind::NoSchedulerAvailable); }
    static ExecutorError scheduler_error(SchedulerError error);
    static ExecutorError worker_placement_failed(std::uint64_t worker, std::uint64_t processor, PlacementCause cause);

    Kind kind() const noexcept { return kind_; }
    std::uint64_t requested() const noexcept { return requested_; }
    const TaskError& task() const noexcept { return task_; }
    const std::string& text() const noexcept { return text_; }
    const SchedulerError& scheduler() const noexcept { return scheduler_; }
    std::uint64_t worker() const noexcept { return worker_; }
    std::uint64_t processor() const noexcept { return processor_; }
    const PlacementCause& placement_cause() const noexcept { return cause_; }
    const std::exception_ptr& body_failure() const noexcept { return body_failure_; }

    bool operator==(const ExecutorError& other) const;

private:
    explicit ExecutorError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::uint64_t requested_ = 0;
    TaskError task_{};
    std::string text_;
    SchedulerError scheduler_{};
    std::uint64_t worker_ = 0;
    std::uint64_t processor_ = 0;
    PlacementCause cause_{};
    std::exception_ptr body_failure_;
};

std::string display(TaskErrorKind kind);
std::string display(const TaskError& error);
std::string display(const SchedulerError& error);
std::string display(const PlacementCause& cause);
std::string display(const ExecutorError& error);

std::string debug(TaskErrorKind kind);
std::string debug(const TaskError& error);
std::string debug(const SchedulerError& error);
std::string debug(const PlacementCause& cause);
std::string debug(const ExecutorError& error);

}  // namespace parvex
