// The n-th kernel call of one kind made to fail, for n = 1, 2, ... until the operation no longer
// reaches it. Each run must give back every block and handle, and every call the intact run
// made must have failed once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "support/fixtures.h"

namespace xbmtest {

[[nodiscard]] const char* kindName(QuarnelOperation kind);

// Far above what any of our operations makes of one kind: a sweep still failing there loops.
inline constexpr int64_t kMaxFaultRuns = 100000;

// One run of a sweep, and the words that name it in a failure message.
struct FaultStep {
    QuarnelOperation kind = QUARNEL_OP_ALLOC;
    int64_t n = 0;       // the call that fails, from 1; 0 on the intact run
    int64_t intact = 0;  // calls of the kind the intact run made
    int64_t made = 0;    // calls of the kind this run made while planned
    std::string what;
};

// The stretch of an attempt during which the plan stands: only the kernel calls made inside
// operator() are counted and can fail, so an attempt's setup and its look at the result after
// do not shift the count.
class FaultPlan {
public:
    explicit FaultPlan(FaultStep& step) : step_(step) {}
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;

    template <typename Operation>
    decltype(auto) operator()(Operation&& operation) {
        ++entered_;
        const Armed armed(step_);
        return std::forward<Operation>(operation)();
    }
    [[nodiscard]] int entered() const { return entered_; }

private:
    // Disarms after the operation's result is made, whatever it is.
    class Armed {
    public:
        explicit Armed(FaultStep& step) : step_(step) {
            QuarnelFailNone();
            if (step_.n > 0) QuarnelFailNth(step_.kind, step_.n);
        }
        ~Armed() {
            step_.made = QuarnelCalls(step_.kind);
            QuarnelFailNone();
        }
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

    private:
        FaultStep& step_;
    };

    FaultStep& step_;
    int entered_ = 0;
};

// An attempt is a callable taking a FaultPlan&: it sets up, runs the operation through the
// plan, and returns what the checks need (nothing that still holds kernel resources).
class FaultSweep {
public:
    FaultSweep(std::string name, QuarnelOperation kind) : name_(std::move(name)), kind_(kind) {}

    // The attempt on an intact kernel, counting its calls of the kind.
    template <typename Attempt>
    auto intact(Attempt&& attempt) {
        FaultStep step = stepFor(0);
        auto result = run(attempt, step);
        intactCalls_ = step.made;
        measured_ = true;
        return result;
    }
    [[nodiscard]] int64_t intactCalls() const { return intactCalls_; }

    // The attempt with call n = 1, 2, ... failing, until a run no longer reaches call n;
    // check(result, step) judges each run that did. Gives the result of the run that did not,
    // for a comparison with the intact run; none when the sweep stopped at a failed check.
    template <typename Attempt, typename Check>
    auto failEach(Attempt&& attempt, Check&& check) {
        using Result = std::decay_t<std::invoke_result_t<Attempt&, FaultPlan&>>;
        if (!measured_) (void)intact(attempt);
        std::optional<Result> survivor;
        int64_t n = 1;
        for (; n <= kMaxFaultRuns; ++n) {
            const int failuresBefore = failureCount();
            FaultStep step = stepFor(n);
            Result result = run(attempt, step);
            if (step.made < n) {
                survivor.emplace(std::move(result));
                break;
            }
            check(std::as_const(result), std::as_const(step));
            // One broken run says it; the runs after it would mostly repeat it.
            if (failureCount() != failuresBefore) return survivor;
        }
        EXPECT_LE(n, kMaxFaultRuns) << name_ << ": " << kindName(kind_) << " " << kMaxFaultRuns
                                    << " still fails: the operation retries for ever";
        EXPECT_EQ(n - 1, intactCalls_)
            << name_ << ": every " << kindName(kind_) << " of the intact run must have failed once";
        return survivor;
    }

private:
    [[nodiscard]] FaultStep stepFor(int64_t n) const;
    [[nodiscard]] static int failureCount();

    template <typename Attempt>
    auto run(Attempt& attempt, FaultStep& step) {
        const Ledger ledger;
        FaultPlan plan(step);
        auto result = attempt(plan);
        EXPECT_EQ(plan.entered(), 1) << step.what << ": the attempt must run the plan once";
        EXPECT_EQ(ledger.blocksTaken(), 0) << step.what << ": blocks left allocated";
        EXPECT_EQ(ledger.handlesTaken(), 0) << step.what << ": handles left open";
        return result;
    }

    std::string name_;
    QuarnelOperation kind_;
    int64_t intactCalls_ = 0;
    bool measured_ = false;
};

}  // namespace xbmtest
