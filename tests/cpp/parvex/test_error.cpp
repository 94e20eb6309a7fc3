// Display and debug texts of the executor's error types.
#include <gtest/gtest.h>

#include "parvex/error.hpp"

namespace {

using parvex::ExecutorError;
using parvex::PlacementCause;
using parvex::SchedulerError;
using parvex::TaskError;
using parvex::TaskErrorKind;

// Each row pairs an error built by its factory with two expected texts. Display is the sentence
// for people; debug is the variant name with its payload nested inside, so a spawn failure
// wrapping ExecutionFailed and PermissionDenied prints three levels deep.
TEST(ExecutorError, DisplayAndDebugTexts) {
    struct Case {
        ExecutorError error;
        const char* display;
        const char* debug;
    };
    // Payload rows matter most here. The string with quotes, a backslash and a newline passes
    // through display unchanged, while debug escapes each of them. The placement row shows its Os
    // code 87 in debug only; display names just worker 3 and processor 17.
    const Case cases[] = {
        {ExecutorError::shutting_down(), "Executor is shutting down", "ShuttingDown"},
        {ExecutorError::already_running(), "Executor is already running", "AlreadyRunning"},
        {ExecutorError::invalid_configuration(), "Invalid executor configuration", "InvalidConfiguration"},
        {ExecutorError::invalid_local_queue_initial_capacity(1152921504606846976ull),
         "local queue initial capacity 1152921504606846976 cannot form a supported allocation",
         "InvalidLocalQueueInitialCapacity { requested: 1152921504606846976 }"},
        {ExecutorError::thread_pool_creation_failed(), "Failed to create thread pool", "ThreadPoolCreationFailed"},
        {ExecutorError::spawn_failed(TaskError{TaskError::Kind::Panicked}),
         "Failed to spawn task: Task panicked during execution", "SpawnFailed(Panicked)"},
        {ExecutorError::spawn_failed(TaskError{TaskError::Kind::Cancelled}), "Failed to spawn task: Task was cancelled",
         "SpawnFailed(Cancelled)"},
        {ExecutorError::spawn_failed(TaskError{TaskError::Kind::ExecutionFailed, TaskErrorKind::PermissionDenied}),
         "Failed to spawn task: Task execution failed: Permission denied",
         "SpawnFailed(ExecutionFailed(PermissionDenied))"},
        {ExecutorError::resource_exhausted("worker 1 scheduler admission queue is full"),
         "Resource exhausted: worker 1 scheduler admission queue is full",
         "ResourceExhausted(\"worker 1 scheduler admission queue is full\")"},
        {ExecutorError::performance_anomaly("a \"quoted\"\\path\n"), "Performance anomaly: a \"quoted\"\\path\n",
         "PerformanceAnomaly(\"a \\\"quoted\\\"\\\\path\\n\")"},
        {ExecutorError::no_scheduler_available(), "No scheduler available", "NoSchedulerAvailable"},
        {ExecutorError::scheduler_error(SchedulerError{SchedulerError::Kind::QueueFull, {}}),
         "Scheduler error: Task queue is full", "SchedulerError(QueueFull)"},
        {ExecutorError::scheduler_error(SchedulerError{SchedulerError::Kind::SystemFailure, "boom"}),
         "Scheduler error: System failure: boom", "SchedulerError(SystemFailure(\"boom\"))"},
        {ExecutorError::worker_placement_failed(3, 17, PlacementCause{PlacementCause::Kind::Os, 87}),
         "worker 3 could not be pinned to logical processor 17",
         "WorkerPlacementFailed { worker: 3, processor: 17, cause: Os { code: 87 } }"},
    };
    for (const Case& c : cases) {
        // All rows share the two checks below, so the debug text is attached to a failure to tell
        // which row it came from.
        SCOPED_TRACE(c.debug);
        // EXPECT rather than ASSERT lets one run report every row whose text has changed.
        EXPECT_EQ(parvex::display(c.error), c.display);
        EXPECT_EQ(parvex::debug(c.error), c.debug);
    }
}

// The table holds the kinds whose text needs no further detail. ExecutionFailed is absent because
// its text also depends on a TaskErrorKind; the table of executor errors covers it through a spawn
// failure.
TEST(TaskError, EveryText) {
    struct Case {
        TaskError::Kind kind;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {TaskError::Kind::Cancelled, "Task was cancelled", "Cancelled"},
        {TaskError::Kind::Panicked, "Task panicked during execution", "Panicked"},
        {TaskError::Kind::Timeout, "Task exceeded execution time limit", "Timeout"},
        {TaskError::Kind::ResourceExhausted, "Task failed due to resource exhaustion", "ResourceExhausted"},
        {TaskError::Kind::InvalidOperation, "Invalid operation", "InvalidOperation"},
        {TaskError::Kind::ExecutionTimeout, "Task execution timed out", "ExecutionTimeout"},
        {TaskError::Kind::ResultNotFound, "Task result not found", "ResultNotFound"},
        {TaskError::Kind::SpawnFailed, "Task failed to spawn", "SpawnFailed"},
        {TaskError::Kind::InvalidState, "Task is not in a valid state for the operation", "InvalidState"},
        {TaskError::Kind::AlreadyCompleted, "Task has already completed", "AlreadyCompleted"},
    };
    // Only the kind is passed, so none of these texts may depend on the second value that
    // ExecutionFailed takes.
    for (const Case& c : cases) {
        EXPECT_EQ(parvex::display(TaskError{c.kind}), c.display);
        EXPECT_EQ(parvex::debug(TaskError{c.kind}), c.debug);
    }
    // These texts become the tail of a longer one: "Permission denied" here is what follows "Task
    // execution failed: " in the spawn failure row. Changing one therefore changes the display of
    // the errors that wrap it.
    const std::pair<TaskErrorKind, const char*> kinds[] = {
        {TaskErrorKind::Io, "I/O error"},
        {TaskErrorKind::Network, "Network error"},
        {TaskErrorKind::FileSystem, "File system error"},
        {TaskErrorKind::PermissionDenied, "Permission denied"},
        {TaskErrorKind::NotFound, "Resource not found"},
        {TaskErrorKind::WouldBlock, "Operation would block"},
        {TaskErrorKind::Interrupted, "Operation interrupted"},
        {TaskErrorKind::InvalidInput, "Invalid input"},
        {TaskErrorKind::Other, "Other error"},
    };
    for (const auto& [kind, text] : kinds) EXPECT_EQ(parvex::display(kind), text);
}

// QueueFull and SystemFailure are checked inside an executor error in the first test, so this one
// takes the remaining scheduler kinds and then the placement causes on their own.
TEST(SchedulerAndPlacement, EveryText) {
    using SK = SchedulerError::Kind;
    EXPECT_EQ(parvex::display(SchedulerError{SK::QueueEmpty, {}}), "Task queue is empty");
    EXPECT_EQ(parvex::display(SchedulerError{SK::StealFailed, {}}), "Work stealing failed");
    EXPECT_EQ(parvex::display(SchedulerError{SK::InvalidState, {}}), "Invalid scheduler state");
    EXPECT_EQ(parvex::display(SchedulerError{SK::InvalidScheduler, {}}), "Invalid scheduler reference");
    using PK = PlacementCause::Kind;
    // The code given with Unsupported and OutOfRange does not appear in their texts; only Os
    // prints it.
    EXPECT_EQ(parvex::display(PlacementCause{PK::Unsupported, 0}), "thread binding is unsupported on this target");
    EXPECT_EQ(parvex::display(PlacementCause{PK::OutOfRange, 0}),
              "the processor is outside the range this target can bind");
    // Display of the bare cause includes the code, unlike display of the executor error that wraps
    // the cause.
    EXPECT_EQ(parvex::display(PlacementCause{PK::Os, 5}), "the operating system refused the binding (error code 5)");
}

// Comparing the variant alone is not enough: callers and tests tell errors apart by what they
// carry, be it a string, a number or a nested error.
TEST(ExecutorError, EqualityComparesThePayload) {
    EXPECT_EQ(ExecutorError::resource_exhausted("a"), ExecutorError::resource_exhausted("a"));
    EXPECT_NE(ExecutorError::resource_exhausted("a"), ExecutorError::resource_exhausted("b"));
    EXPECT_NE(ExecutorError::invalid_local_queue_initial_capacity(1),
              ExecutorError::invalid_local_queue_initial_capacity(2));
    // Both sides are spawn failures, so only the nested task error can make them differ. The loop
    // tests rely on this to separate Cancelled from Panicked.
    EXPECT_NE(ExecutorError::spawn_failed(TaskError{TaskError::Kind::Cancelled}),
              ExecutorError::spawn_failed(TaskError{TaskError::Kind::Panicked}));
    // Neither side carries a payload, so here the variant itself has to decide.
    EXPECT_NE(ExecutorError::shutting_down(), ExecutorError::invalid_configuration());
}

}  // namespace
