#include "app/mediakit/ZMediaRunLoop.h"

#include "platform/os/Observable.h"
#include "platform/os/RunLoop.h"

bool runCurrentLoopUntil(os::Observable& object, const std::string& key, os::Duration limit,
                         const std::function<bool()>& done) {
    if (done()) {
        return true;
    }
    os::RunLoop& loop = os::RunLoop::current();
    bool stopped = false;
    const os::ObserverToken token =
        object.addObserver(key, [&](const std::string&, const os::PropertyChange&) {
            if (!stopped && done()) {
                stopped = true;
                loop.stop();
            }
        });
    loop.runFor(limit);
    return done();
}
