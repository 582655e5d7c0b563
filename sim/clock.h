// Time for the virtual chip. The device logic never reads the system clock itself: it asks a
// Clock, so that tests can step time by hand and the in-process port can skip waits.
#pragma once

#include <memory>

namespace zelkor::sim {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary start; never goes backwards.
    virtual double now() const = 0;
    // Returns once now() >= t: by sleeping (real time) or by moving the clock (simulated time).
    virtual void wait_until(double t) = 0;
};

// Wall-clock time; waits sleep.
class RealClock : public Clock {
  public:
    RealClock();
    double now() const override;
    void wait_until(double t) override;

  private:
    double origin_;
};

// Time that moves only when told to (tests).
class ManualClock : public Clock {
  public:
    double now() const override { return now_; }
    void wait_until(double t) override {
        if (t > now_) now_ = t;
    }
    void advance(double seconds) { now_ += seconds; }
    void set(double t) { now_ = t; }

  private:
    double now_ = 0;
};

// Wall-clock time that jumps over waits instead of sleeping: the host's own sleeps (reset pulses)
// are seen at their real length, while everything the chip would make the host wait for happens
// at once.
class SkippingClock : public Clock {
  public:
    SkippingClock();
    double now() const override;
    void wait_until(double t) override;

  private:
    double origin_;
    double skipped_ = 0;
};

std::shared_ptr<Clock> make_real_clock();
std::shared_ptr<Clock> make_skipping_clock();

}  // namespace zelkor::sim
