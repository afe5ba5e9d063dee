#pragma once

#include "toolkit/clock.h"

#include <QCoroTask>

#include <functional>

namespace platform {

// Waits until `arm`'s completion function is called or `timeout` passes on the
// clock, whichever comes first; true when the completion came first. `arm`
// receives the completion function, which may be called any number of times
// and at any later point (calls after the wait has ended do nothing), but not
// from inside `arm` itself.
QCoro::Task<bool> waitForCompletion(toolkit::Clock &clock, toolkit::Milliseconds timeout,
                                    std::function<void(std::function<void()>)> arm);

}  // namespace platform
