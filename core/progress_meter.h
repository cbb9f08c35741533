// A progress line for a task measured in bytes (or any count): shows label and the per-mille value
// done × 1000 / total each time that value differs from the one of the previous step. A step that
// cannot change the value costs one comparison, so the meter can follow a scan byte by byte.
#pragma once

#include <cstdint>
#include <string>

class ProgressMeter {
 public:
  // Nothing is ever printed when shown is false or total is 0.
  ProgressMeter(std::string label, uint64_t total, bool shown);

  void Step(uint64_t done) {
    if (done >= nextChange_) Show(done);
  }
  // Steps times steps of size step on from done and returns where they end: the lines shown are
  // those of the steps taken one by one, at the cost of one step per line.
  uint64_t StepRepeatedly(uint64_t done, uint64_t step, uint64_t times);
  // The least count whose step shows a line; steps below it show nothing.
  uint64_t nextShown() const { return nextChange_; }

 private:
  void Show(uint64_t done);

  std::string label_;
  uint64_t total_;
  uint64_t permille_ = 0;
  uint64_t nextChange_;  // the least count whose per-mille value is above permille_
};
