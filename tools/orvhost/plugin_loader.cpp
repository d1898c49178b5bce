/*
 * Finds the plug-in folder and wraps one dlopen handle per module object. Load must succeed before
 * the descriptor is of use, and the descriptor is valid only as long as the object, whose
 * destructor unloads the module.
 */
#include "tools/orvhost/plugin_loader.h"

#include <dlfcn.h>

#include <filesystem>

namespace orvhost {

std::string DefaultPluginDir() {
    // Installed: <prefix>/bin/orvhost and <prefix>/lib/ktr/plugins.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two levels up from the executable: /opt/x/bin/orvhost looks in /opt/x/lib/ktr/plugins.
        auto installed = exe.parent_path().parent_path() / "lib" / "ktr" / "plugins";
        if (std::filesystem::is_directory(installed, ec)) return installed.string();
    }
#ifdef ORVHOST_PLUGIN_DIR
    return ORVHOST_PLUGIN_DIR;
#else
    return ".";
#endif
}

CPluginModule::~CPluginModule() {
    if (m_hModule) dlclose(m_hModule);
}

bool CPluginModule::Load(const std::string& path) {
    m_hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hModule) {
        const char* why = dlerror();
        m_strError = why ? why : "cannot be loaded";
        return false;
    }
    auto get = reinterpret_cast<orv_get_plugin_fn>(dlsym(m_hModule, "get_orv_plugin"));
    if (!get) {
        m_strError = path + ": no get_orv_plugin export";
        // The handle is kept on this path too; the destructor closes it.
        return false;
    }
    m_pDescriptor = get();
    if (!m_pDescriptor) {
        m_strError = path + ": get_orv_plugin returned no descriptor";
        return false;
    }
    return true;
}

orv_media_plugin* CPluginModule::Media() const {
    // The class is checked before the cast, since only a media plug-in's descriptor has the larger
    // media layout.
    if (!m_pDescriptor || m_pDescriptor->plugin_class != ORV_PLUGIN_MEDIA) return nullptr;
    return reinterpret_cast<orv_media_plugin*>(m_pDescriptor);
}

bool CPluginModule::Exports(const char* name) const { return m_hModule && dlsym(m_hModule, name); }

}  // namespace orvhost
