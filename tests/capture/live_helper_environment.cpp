// Makes every live capture of the test program run through the capture
// helper, as the desktop program's do.
#include <gtest/gtest.h>

#include "capture/live_capture.h"

namespace {

class CaptureHelperEnvironment : public ::testing::Environment {
public:
    void SetUp() override { pelzwick::SetDefaultCaptureHelper(PELZWICK_CAPTURE_HELPER); }
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CaptureHelperEnvironment);

}  // namespace
