/*
 * Keeps one string for the whole process behind one mutex, both built on first use; the getter
 * returns a copy made while the lock is held.
 */
#include "delivery_obstacle.h"

#include <mutex>
#include <utility>

namespace parlomi::platform {
namespace {

std::mutex& obstacle_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& obstacle() {
    static std::string text;
    return text;
}

}  // namespace

std::string text_delivery_obstacle() {
    std::lock_guard lock(obstacle_mutex());
    return obstacle();
}

void set_text_delivery_obstacle(std::string text) {
    std::lock_guard lock(obstacle_mutex());
    obstacle() = std::move(text);
}

}  // namespace parlomi::platform
