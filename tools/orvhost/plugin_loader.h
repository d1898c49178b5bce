#pragma once
// Loading the viewer plug-ins as the viewer does: a module by path, its
// export, its static descriptor.
#include <string>

#include "plugins/orv_plugin.h"

namespace orvhost {

// The module files of the three plug-ins.
constexpr const char* kSonvoxModule = "sonvox.so";
constexpr const char* kLettrixModule = "lettrix.so";
constexpr const char* kSwitchpadModule = "switchpad.so";

// The folder the plug-in modules are loaded from unless --plugin-dir names another.
std::string DefaultPluginDir();

class CPluginModule {
public:
    CPluginModule() = default;
    ~CPluginModule();
    CPluginModule(const CPluginModule&) = delete;
    CPluginModule& operator=(const CPluginModule&) = delete;

    // Loads the module and asks get_orv_plugin for its descriptor. False with
    // Error() set when the module or its export is missing.
    bool Load(const std::string& path);
    const std::string& Error() const { return m_strError; }

    orv_plugin* Descriptor() const { return m_pDescriptor; }
    // The media descriptor, or null for a control plug-in.
    orv_media_plugin* Media() const;
    bool Exports(const char* name) const;

private:
    void* m_hModule = nullptr;
    orv_plugin* m_pDescriptor = nullptr;
    std::string m_strError;
};

}  // namespace orvhost
