// Installs seams for one test and puts back what was there when the test
// ends, so that no fake outlives the test that set it.
#pragma once

#include <functional>
#include <vector>

namespace testing_support {

class Seams {
  // Takes the seam's type from the seam alone, so that an overloaded
  // function or a function name converts to it.
  template <typename T>
  struct Same {
    using Type = T;
  };

 public:
  Seams() = default;
  Seams(const Seams&) = delete;
  Seams& operator=(const Seams&) = delete;
  ~Seams() { RestoreAll(); }

  // Sets seam to fake until RestoreAll (or the end of this object).
  template <typename Fn>
  void Install(Fn& seam, typename Same<Fn>::Type fake) {
    Fn saved = seam;
    restore_.push_back([&seam, saved] { seam = saved; });
    seam = fake;
  }

  // Puts every installed seam back, the last installed first.
  void RestoreAll() {
    while (!restore_.empty()) {
      restore_.back()();
      restore_.pop_back();
    }
  }

 private:
  std::vector<std::function<void()>> restore_;
};

}  // namespace testing_support
