// Every core kept busy for the life of one object: the searches that count
// nodes rather than time must give the same answer under load.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

class every_core_busy {
  public:
    every_core_busy() {
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) {
            spinners_.emplace_back([this] {
                volatile double sink = 0.0;
                while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1.0;
            });
        }
    }
    ~every_core_busy() {
        stop_ = true;
        for (std::thread& t : spinners_) t.join();
    }
    every_core_busy(const every_core_busy&) = delete;
    every_core_busy& operator=(const every_core_busy&) = delete;

  private:
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> spinners_;
};

// What `fn` returns when run with every core busy.
template <class Fn>
auto with_every_core_busy(Fn fn) {
    const every_core_busy load;
    return fn();
}
