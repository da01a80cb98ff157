// The caller's way to stop a count: cf_options.interrupt, asked as the
// count goes.
#ifndef COMPT_FREQUENCE_INTERRUPT_H
#define COMPT_FREQUENCE_INTERRUPT_H

#include <atomic>

#include "compt_frequence.h"

namespace cf {

// The caller's interrupt function (cf_options.interrupt), asked after each
// read whether to stop; once it has said so, the answer stays. May be asked
// from several threads at once.
class Interrupt {
public:
    Interrupt(cf_interrupt_fn fn, void *context) : fn_(fn), context_(context) {}
    Interrupt(const Interrupt &) = delete;
    Interrupt &operator=(const Interrupt &) = delete;
    bool requested() {
        if (fn_ == nullptr) {
            return false;
        }
        if (!stopped_.load(std::memory_order_relaxed) && fn_(context_) != 0) {
            stopped_.store(true, std::memory_order_relaxed);
        }
        return stopped_.load(std::memory_order_relaxed);
    }

private:
    cf_interrupt_fn fn_;
    void *context_;
    std::atomic<bool> stopped_{false};
};

}  // namespace cf

#endif
