// The sleep inhibitor on Windows: a power request that keeps the system awake
// and the display on while held. Setting and clearing it return at once, so it
// needs no thread; the system drops it with the process.
#include "base/sleep_inhibitor.hpp"

#include "base/logger.hpp"
#include "base/wide_text.hpp"
#include "base/win_handle.hpp"

#include <mutex>

namespace lumora {

struct SleepInhibitor::Impl {
    std::mutex mutex;
    WinHandle request;  // none when the system refused to make one
    bool held = false;  // guarded by mutex

    void set(bool on) {
        for (const POWER_REQUEST_TYPE type : {PowerRequestSystemRequired, PowerRequestDisplayRequired})
            on ? ::PowerSetRequest(request.get(), type) : ::PowerClearRequest(request.get(), type);
    }
};

SleepInhibitor::SleepInhibitor(std::string application, std::string reason) : impl_(std::make_unique<Impl>()) {
    std::wstring text = widen(application + ": " + reason);
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = text.data();
    impl_->request = WinHandle(::PowerCreateRequest(&context));
    if (!impl_->request)
        log::info("sleep", "the system keeps no power request: it may go idle while music plays");
}

SleepInhibitor::~SleepInhibitor() { hold(false); }

void SleepInhibitor::hold(bool held) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->request || impl_->held == held) return;
    impl_->held = held;
    impl_->set(held);
}

} // namespace lumora
