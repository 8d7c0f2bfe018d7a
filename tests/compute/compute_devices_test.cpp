// The compute_device choice among a machine's GPUs, on made-up device lists.

#include "compute_devices.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parlomi {
namespace {

// Runs choose_device on hand-built GPU lists, so the choice is tested without touching real
// hardware. device() makes one entry, and the constants below all carry index 0. A list of them
// has to pass through renumbered() first, because the expected indices and setting values depend
// on each entry's place. The tests then check the device picked, the kind of exception thrown, and
// that a device's own setting value leads back to it.
GpuDevice device(GpuBackend backend, int backend_index, int engine_index, const char* description,
                 bool integrated = false, bool software = false) {
    GpuDevice d;
    d.backend = backend;
    d.backend_index = backend_index;
    d.engine_index = engine_index;
    // The name joins backend and backend index, as in "CUDA0". Every backend other than Cuda is
    // named "Vulkan" here.
    d.name = (backend == GpuBackend::Cuda ? "CUDA" : "Vulkan") + std::to_string(backend_index);
    d.description = description;
    d.integrated = integrated;
    d.software = software;
    return d;
}

const GpuDevice kCuda = device(GpuBackend::Cuda, 0, 0, "NVIDIA GeForce RTX 4060");
const GpuDevice kSoftware =
    device(GpuBackend::Vulkan, 0, 0, "llvmpipe (LLVM 15.0.6, 256 bits)", false, true);
const GpuDevice kIntegrated =
    device(GpuBackend::Vulkan, 0, 0, "Intel(R) Iris(R) Xe Graphics", true, false);

// Works on its own copy, so the shared constants keep their zeros. engine_index counts across the
// whole list and backend_index within one backend: {kCuda, kSoftware, discrete} gets engine
// indices 0, 1, 2 and backend indices 0, 0, 1, which makes the last one "vulkan:1" with gpu_index
// 2.
std::vector<GpuDevice> renumbered(std::vector<GpuDevice> devices) {
    // Indexed by the enum's numeric value, so each backend in the list must have a value below 3.
    int per_backend[3] = {0, 0, 0};
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].engine_index = static_cast<int>(i);
        devices[i].backend_index = per_backend[static_cast<int>(devices[i].backend)]++;
    }
    return devices;
}

TEST(ComputeDeviceChoice, PicksTheDeviceTheSettingNames) {
    const GpuDevice discrete = device(GpuBackend::Vulkan, 0, 0, "AMD Radeon RX 7600 (RADV NAVI33)");
    struct Case {
        const char* setting;
        std::vector<GpuDevice> devices;
        bool use_gpu;
        // Compared only when use_gpu is true; the 0 in the CPU rows is filler.
        int gpu_index;  // among all the engines' GPUs
        const char* backend;
    };
    const std::vector<Case> cases = {
        {"cpu", renumbered({kCuda, discrete}), false, 0, "CPU"},
        {"CPU", renumbered({kCuda}), false, 0, "CPU"},
        {"auto", {}, false, 0, "CPU"},
        {"auto", renumbered({kCuda, discrete}), true, 0, "CUDA"},
        // A discrete GPU before an integrated one, whatever the engine's order.
        {"auto", renumbered({kIntegrated, discrete}), true, 1, "Vulkan"},
        {"auto", renumbered({kIntegrated}), true, 0, "Vulkan"},
        // A processor posing as a GPU is never chosen by itself...
        {"auto", renumbered({kSoftware}), false, 0, "CPU"},
        {"auto", renumbered({kSoftware, kIntegrated}), true, 1, "Vulkan"},
        // ...but it is when the setting names it.
        {"vulkan", renumbered({kSoftware}), true, 0, "Vulkan"},
        {"vulkan:1", renumbered({kCuda, kSoftware, discrete}), true, 2, "Vulkan"},
        {"Vulkan:0", renumbered({kCuda, kSoftware}), true, 1, "Vulkan"},
        {"cuda:0", renumbered({kCuda, discrete}), true, 0, "CUDA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " among " + std::to_string(c.devices.size()));
        const DeviceChoice choice = choose_device(c.setting, c.devices);
        EXPECT_EQ(choice.use_gpu, c.use_gpu);
        EXPECT_EQ(choice.backend, c.backend);
        EXPECT_FALSE(choice.reason.empty());
        if (c.use_gpu) {
            EXPECT_EQ(choice.gpu_index, c.gpu_index);
            // The engine index doubles as a position in the list, which holds because renumbered()
            // assigned it that way. The choice carries the bare description, without the backend
            // suffix that label() adds.
            EXPECT_EQ(choice.label, c.devices[static_cast<size_t>(c.gpu_index)].description);
        } else {
            EXPECT_EQ(choice.label, "cpu");
        }
    }
}

TEST(ComputeDeviceChoice, AMissingDeviceFailsAsADeviceErrorAndABadNameAsAnInvalidOne) {
    const auto devices = renumbered({kCuda, kSoftware});
    struct Missing {
        const char* setting;
        const char* message;
    };
    for (const Missing& m : {Missing{"cuda:1", "CUDA device 1 is not available"},
                             Missing{"vulkan:3", "Vulkan device 3 is not available"}}) {
        // A try block instead of EXPECT_THROW, because the start of the message is checked too.
        // std::invalid_argument is not a std::runtime_error, so a setting rejected as a bad name
        // would escape this handler and fail the test.
        try {
            choose_device(m.setting, devices);
            ADD_FAILURE() << m.setting << " chose a device";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(m.message, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(choose_device("vulkan", {}), std::runtime_error);
    // The list holds a device of each backend, so these fail for their spelling and not for lack
    // of hardware. "cuda:1234" counts as a bad name, while "vulkan:3" above is a well-formed name
    // for a missing device.
    for (const char* bad : {"metal", "cuda:", "vulkan:x", "vulkan:-1", "cuda:1234", ""}) {
        EXPECT_THROW(choose_device(bad, devices), std::invalid_argument) << bad;
    }
}

TEST(ComputeDeviceChoice, EachDeviceHasTheSettingValueAndLabelAScreenShows) {
    // The software device takes "vulkan:0", so the integrated one is "vulkan:1" although its
    // engine index is 2.
    const auto devices = renumbered({kCuda, kSoftware, kIntegrated});
    EXPECT_EQ(devices[0].setting_value(), "cuda:0");
    EXPECT_EQ(devices[2].setting_value(), "vulkan:1");
    EXPECT_EQ(devices[2].label(), "Intel(R) Iris(R) Xe Graphics (Vulkan)");
    // The value a device is listed under chooses that device.
    for (const GpuDevice& d : devices) {
        // For the last device, "vulkan:1" has to come back as gpu_index 2. The loop also covers
        // the software device, which can be chosen here because its value names it.
        EXPECT_EQ(choose_device(d.setting_value(), devices).gpu_index, d.engine_index);
    }
}

}  // namespace
}  // namespace parlomi
