/*
 * Asks the Vulkan driver, through an instance that lives only for this call, for the name of each
 * physical device and whether its type is CPU. Failures are not reported: the list simply stays
 * empty.
 */
#include "vulkan_device_kinds.h"

#ifdef PARLOMI_ENGINE_VULKAN
#include <vulkan/vulkan.h>
#endif

namespace parlomi {

std::vector<VulkanDeviceKind> vulkan_device_kinds() {
    std::vector<VulkanDeviceKind> kinds;
#ifdef PARLOMI_ENGINE_VULKAN
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "parlomi";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS) {
        return kinds;
    }
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPhysicalDevice> devices(count);
        // Accepts VK_INCOMPLETE as well, a positive code meaning that more devices exist than the
        // array holds. The call sets count to the number written, so the resize drops entries that
        // were not filled.
        if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) >= VK_SUCCESS) {
            devices.resize(count);
            for (VkPhysicalDevice device : devices) {
                VkPhysicalDeviceProperties properties{};
                vkGetPhysicalDeviceProperties(device, &properties);
                kinds.push_back({properties.deviceName,
                                 properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU});
            }
        }
    }
    // The list holds its own copies of the names, so it outlives the instance.
    vkDestroyInstance(instance, nullptr);
#endif
    return kinds;
}

}  // namespace parlomi
