#pragma once
// The settings window's pages, in sidebar order. Adding a page is one line in the table of
// page_registry.cpp: its name (for show_page and the object names "section_<name>" and
// "page_<name>"), its sidebar title, and the page class, built as Page(UIBridge*, QWidget*).

#include <QString>
#include <QWidget>

#include <vector>

namespace parlomi {

class UIBridge;

struct SettingsPageEntry {
    const char* name;
    const char* title;  // translated in the context "SettingsWindow"
    QWidget* (*make)(UIBridge* bridge, QWidget* parent);
};

template <typename Page>
QWidget* make_settings_page(UIBridge* bridge, QWidget* parent) {
    return new Page(bridge, parent);
}

const std::vector<SettingsPageEntry>& settings_pages();

}  // namespace parlomi
