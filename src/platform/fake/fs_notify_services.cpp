#include "platform/fake/fake_platform.h"
#include "platform/fs_notify.h"

namespace quorvex::platform::fake {
namespace {

// The headless harness watches real folders: its tests change files on disk. Unit tests
// that drive streams by hand provide FakeFsStreams over it.
FakeServiceRegistration inotify_streams([](FakePlatform&, Services& services) {
    services.provide_owned<FsStreams>(std::make_shared<InotifyStreams>());
});

}  // namespace
}  // namespace quorvex::platform::fake
