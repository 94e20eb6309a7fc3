/*
 * Builds ExecutorError values and turns the error types into text. Each enum has a table of names
 * indexed by its enumerator, and the display and debug functions start from the table's string and
 * append the payload that the kind carries. Errors nest, so the functions for ExecutorError call
 * those for TaskError, SchedulerError and PlacementCause. The factories, the comparison and the
 * two renderings must agree on which kind carries which payload.
 */
#include "parvex/error.hpp"

#include <cstdio>

#include "platform/stop.hpp"

namespace parvex {
namespace {

// "(" + inner + ")" appended to `text`.
std::string& append_parenthesized(std::string& text, const std::string& inner) {
    // Changes text in place and returns the same string, so a caller can append and return in one
    // expression.
    text += '(';
    text += inner;
    text += ')';
    return text;
}

// One row of a name table. A display string that ends in a space, or in an open parenthesis and
// some words, is only a prefix, which the matching display function completes with the payload.
struct KindNames {
    const char* debug;
    const char* display;
};

// Rows stand in the order of the TaskErrorKind enumerators, because names() finds them by
// position. An enumerator added or moved there needs the same change here, or later kinds get the
// wrong text. The same holds for the four tables below.
constexpr KindNames TASK_ERROR_KIND_NAMES[] = {
    {"Io", "I/O error"},
    {"Network", "Network error"},
    {"FileSystem", "File system error"},
    {"PermissionDenied", "Permission denied"},
    {"NotFound", "Resource not found"},
    {"WouldBlock", "Operation would block"},
    {"Interrupted", "Operation interrupted"},
    {"InvalidInput", "Invalid input"},
    {"Other", "Other error"},
};

constexpr KindNames TASK_ERROR_NAMES[] = {
    {"Cancelled", "Task was cancelled"},
    {"Panicked", "Task panicked during execution"},
    {"Timeout", "Task exceeded execution time limit"},
    {"ResourceExhausted", "Task failed due to resource exhaustion"},
    {"InvalidOperation", "Invalid operation"},
    {"ExecutionFailed", "Task execution failed: "},
    {"ExecutionTimeout", "Task execution timed out"},
    {"ResultNotFound", "Task result not found"},
    {"SpawnFailed", "Task failed to spawn"},
    {"InvalidState", "Task is not in a valid state for the operation"},
    {"AlreadyCompleted", "Task has already completed"},
};

constexpr KindNames SCHEDULER_ERROR_NAMES[] = {
    {"QueueFull", "Task queue is full"},     {"QueueEmpty", "Task queue is empty"},
    {"StealFailed", "Work stealing failed"}, {"InvalidState", "Invalid scheduler state"},
    {"SystemFailure", "System failure: "},   {"InvalidScheduler", "Invalid scheduler reference"},
};

// The Os text leaves its parenthesis open; display(PlacementCause) adds the code and closes it.
constexpr KindNames PLACEMENT_CAUSE_NAMES[] = {
    {"Unsupported", "thread binding is unsupported on this target"},
    {"OutOfRange", "the processor is outside the range this target can bind"},
    {"Os", "the operating system refused the binding (error code "},
};

constexpr KindNames EXECUTOR_ERROR_NAMES[] = {
    {"ShuttingDown", "Executor is shutting down"},
    {"AlreadyRunning", "Executor is already running"},
    {"InvalidConfiguration", "Invalid executor configuration"},
    {"InvalidLocalQueueInitialCapacity", "local queue initial capacity "},
    {"ThreadPoolCreationFailed", "Failed to create thread pool"},
    {"SpawnFailed", "Failed to spawn task: "},
    {"ResourceExhausted", "Resource exhausted: "},
    {"PerformanceAnomaly", "Performance anomaly: "},
    {"NoSchedulerAvailable", "No scheduler available"},
    {"SchedulerError", "Scheduler error: "},
    {"WorkerPlacementFailed", "worker "},
};

// The enumerator's value is the row index, so TaskErrorKind::NotFound, value 4, selects the fifth
// row. Nothing checks the bound or ties the table to the enum: the caller must pass the table that
// belongs to the kind, and the table needs a row for each enumerator.
template <class Enum, std::size_t N>
const KindNames& names(const KindNames (&table)[N], Enum kind) {
    return table[static_cast<std::size_t>(kind)];
}

}  // namespace

// Like the factories below, sets only the fields its kind carries; the others keep their defaults
// and mean nothing for this kind.
ExecutorError ExecutorError::invalid_local_queue_initial_capacity(std::uint64_t requested) {
    ExecutorError error(Kind::InvalidLocalQueueInitialCapacity);
    error.requested_ = requested;
    return error;
}

// run_region passes Panicked with the exception caught on the calling thread, or Cancelled with
// the latch's first recorded failure. The cause may be null.
ExecutorError ExecutorError::spawn_failed(TaskError task, std::exception_ptr cause) {
    ExecutorError error(Kind::SpawnFailed);
    error.task_ = task;
    error.body_failure_ = std::move(cause);
    return error;
}

ExecutorError ExecutorError::resource_exhausted(std::string text) {
    ExecutorError error(Kind::ResourceExhausted);
    error.text_ = std::move(text);
    return error;
}

ExecutorError ExecutorError::performance_anomaly(std::string text) {
    ExecutorError error(Kind::PerformanceAnomaly);
    error.text_ = std::move(text);
    return error;
}

ExecutorError ExecutorError::scheduler_error(SchedulerError scheduler) {
    ExecutorError error(Kind::SchedulerError);
    error.scheduler_ = std::move(scheduler);
    return error;
}

// The cause shows up in the debug text and in comparisons, but not in the display text.
ExecutorError ExecutorError::worker_placement_failed(std::uint64_t worker, std::uint64_t processor,
                                                     PlacementCause cause) {
    ExecutorError error(Kind::WorkerPlacementFailed);
    error.worker_ = worker;
    error.processor_ = processor;
    error.cause_ = cause;
    return error;
}

// Compares only the payload that belongs to the shared kind. Two SpawnFailed errors with equal
// tasks are equal even if they hold different exceptions. A new kind with a payload needs its own
// case, since the default treats equal kinds as equal errors.
bool ExecutorError::operator==(const ExecutorError& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::InvalidLocalQueueInitialCapacity: return requested_ == other.requested_;
        case Kind::SpawnFailed: return task_ == other.task_;
        case Kind::ResourceExhausted:
        case Kind::PerformanceAnomaly: return text_ == other.text_;
        case Kind::SchedulerError: return scheduler_ == other.scheduler_;
        case Kind::WorkerPlacementFailed:
            return worker_ == other.worker_ && processor_ == other.processor_ && cause_ == other.cause_;
        default: return true;
    }
}

std::string display(TaskErrorKind kind) { return names(TASK_ERROR_KIND_NAMES, kind).display; }
std::string debug(TaskErrorKind kind) { return names(TASK_ERROR_KIND_NAMES, kind).debug; }

// ExecutionFailed with PermissionDenied gives "Task execution failed: Permission denied"; the
// other kinds ignore the execution field.
std::string display(const TaskError& error) {
    std::string text = names(TASK_ERROR_NAMES, error.kind).display;
    if (error.kind == TaskError::Kind::ExecutionFailed) text += display(error.execution);
    return text;
}
// ExecutionFailed with Io gives "ExecutionFailed(Io)".
std::string debug(const TaskError& error) {
    std::string text = names(TASK_ERROR_NAMES, error.kind).debug;
    if (error.kind == TaskError::Kind::ExecutionFailed) {
        append_parenthesized(text, debug(error.execution));
    }
    return text;
}

std::string display(const SchedulerError& error) {
    std::string text = names(SCHEDULER_ERROR_NAMES, error.kind).display;
    if (error.kind == SchedulerError::Kind::SystemFailure) text += error.text;
    return text;
}
// The text goes through quote_debug here, while display appends it as it is.
std::string debug(const SchedulerError& error) {
    std::string text = names(SCHEDULER_ERROR_NAMES, error.kind).debug;
    if (error.kind == SchedulerError::Kind::SystemFailure) {
        append_parenthesized(text, platform::quote_debug(error.text));
    }
    return text;
}

// For Os with code 22 the text ends in "(error code 22)".
std::string display(const PlacementCause& cause) {
    std::string text = names(PLACEMENT_CAUSE_NAMES, cause.kind).display;
    if (cause.kind == PlacementCause::Kind::Os) text += std::to_string(cause.code) + ")";
    return text;
}
// For Os with code 22 the result is "Os { code: 22 }"; the other kinds give the bare name.
std::string debug(const PlacementCause& cause) {
    std::string text = names(PLACEMENT_CAUSE_NAMES, cause.kind).debug;
    if (cause.kind == PlacementCause::Kind::Os) {
        text += " { code: " + std::to_string(cause.code) + " }";
    }
    return text;
}

// Wraps the nested error's own display text, so SpawnFailed with a cancelled task reads "Failed to
// spawn task: Task was cancelled". Worker 3 and processor 70 give "worker 3 could not be pinned to
// logical processor 70".
std::string display(const ExecutorError& error) {
    using Kind = ExecutorError::Kind;
    std::string text = names(EXECUTOR_ERROR_NAMES, error.kind()).display;
    switch (error.kind()) {
        case Kind::InvalidLocalQueueInitialCapacity:
            return text + std::to_string(error.requested()) + " cannot form a supported allocation";
        case Kind::SpawnFailed: return text + display(error.task());
        case Kind::ResourceExhausted:
        case Kind::PerformanceAnomaly: return text + error.text();
        case Kind::SchedulerError: return text + display(error.scheduler());
        case Kind::WorkerPlacementFailed:
            return text + std::to_string(error.worker()) + " could not be pinned to logical processor " +
                   std::to_string(error.processor());
        default: return text;
    }
}

// Single payloads go in parentheses and named fields in braces. A nested task error gives
// "SpawnFailed(ExecutionFailed(Io))", and a placement failure gives "WorkerPlacementFailed {
// worker: 3, processor: 70, cause: OutOfRange }". stop_global_loop puts this text into its stop
// message.
std::string debug(const ExecutorError& error) {
    using Kind = ExecutorError::Kind;
    std::string text = names(EXECUTOR_ERROR_NAMES, error.kind()).debug;
    switch (error.kind()) {
        case Kind::InvalidLocalQueueInitialCapacity:
            return text + " { requested: " + std::to_string(error.requested()) + " }";
        case Kind::SpawnFailed: return append_parenthesized(text, debug(error.task()));
        case Kind::ResourceExhausted:
        case Kind::PerformanceAnomaly: return append_parenthesized(text, platform::quote_debug(error.text()));
        case Kind::SchedulerError: return append_parenthesized(text, debug(error.scheduler()));
        case Kind::WorkerPlacementFailed:
            return text + " { worker: " + std::to_string(error.worker()) +
                   ", processor: " + std::to_string(error.processor()) + ", cause: " + debug(error.placement_cause()) +
                   " }";
        default: return text;
    }
}

}  // namespace parvex
