/*
 * Reads and writes settings.json and keeps its autostart value in step with the desktop's entry.
 * readFile turns any unreadable, oversized or malformed file into the defaults with one warning,
 * and writeFile replaces the file atomically in a fixed member order. Settings reads the file,
 * repoints the entry, then lets refresh overwrite autostart from the entry, saving only when that
 * changed it. The setters change the entry or the value first and save after.
 */
#include "settings/settings.hpp"

#include "base/atomic_file.hpp"
#include "base/bounded_json.hpp"
#include "base/logger.hpp"
#include "base/utf8_path.hpp"
#include "host/app_data_dir.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

namespace lumora::settings {
namespace {

using Json = nlohmann::json;
constexpr const char* kScope = "settings";
constexpr int kVersion = 1;
// The byte limit caps both how much of the file is read and what the parser accepts.
constexpr JsonLimits kLimits{64 * 1024, 4};

// The values, or throws what is wrong with them.
Values fromJson(const Json& j) {
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    // A missing version reads as null and fails this test like any other value.
    if (j.value("version", Json()) != kVersion) throw std::runtime_error("not version 1");
    Values values;
    // Absent members keep their defaults, but a member of the wrong type rejects the whole file.
    if (const auto it = j.find("autostart"); it != j.end()) {
        if (!it->is_boolean()) throw std::runtime_error("autostart is not true or false");
        values.autostart = it->get<bool>();
    }
    if (const auto it = j.find("output"); it != j.end()) {
        if (!it->is_string()) throw std::runtime_error("output is not a text");
        values.output = it->get<std::string>();
    }
    return values;
}

} // namespace

Values readFile(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, gives the defaults without a
    // warning.
    if (!std::filesystem::exists(file, ec)) return {};
    std::string fault = "cannot be read";
    if (const auto text = readFileAtMost(file, kLimits.maxBytes)) {
        bool overLimit = false;
        const Json j = parseBoundedJson(*text, kLimits, &overLimit);
        // Set before the result is known; it is used only when the parse was discarded or fromJson
        // throws.
        fault = overLimit ? "too large or nested too deep" : "not JSON";
        if (!j.is_discarded()) {
            try {
                return fromJson(j);
            } catch (const std::exception& e) {
                fault = e.what();
            }
        }
    }
    log::warn(kScope, "The settings cannot be read; the defaults apply", utf8FromPath(file) + ": " + fault);
    return {};
}

void writeFile(const std::filesystem::path& file, const Values& values) {
    // ordered_json keeps version, autostart and output in that order; replace turns bytes in the
    // output name that are not UTF-8 into replacement characters instead of throwing.
    const nlohmann::ordered_json j = {{"version", kVersion}, {"autostart", values.autostart}, {"output", values.output}};
    std::filesystem::create_directories(file.parent_path());
    writeFileAtomically(file, j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

Settings::Settings(std::filesystem::path file, Autostart autostart, std::filesystem::path program)
    : file_(std::move(file)), autostart_(std::move(autostart)), program_(std::move(program)) {
    if (!file_.empty()) values_ = readFile(file_);
    autostart_.repoint(program_);
    // The entry wins over the file: the file is written only when refresh found that the two
    // differ.
    if (refresh()) save();
}

void Settings::setAutostart(bool on) {
    // The entry changes first, so if it throws, values_ and the file stay as they were.
    if (on)
        autostart_.turnOn(program_);
    else
        autostart_.turnOff();
    values_.autostart = on;
    save();
}

void Settings::setOutput(std::string name) {
    if (name == values_.output) return;
    values_.output = std::move(name);
    save();
}

bool Settings::refresh() {
    bool on = false;
    try {
        // An entry whose state cannot be read counts as off.
        on = autostart_.isOn();
    } catch (const std::exception& e) {
        log::warn(kScope, "Cannot tell whether the player starts with the session", e.what());
    }
    const bool was = std::exchange(values_.autostart, on);
    return was != on;
}

void Settings::save() const {
    if (file_.empty()) return;
    try {
        writeFile(file_, values_);
    } catch (const std::exception& e) {
        log::warn(kScope, "Could not keep the settings", e.what());
    }
}

Autostart playerAutostart() {
    return Autostart({host::kApplicationId, "lumora-music", "Background music for business premises", host::kApplicationId});
}

std::filesystem::path settingsFile() { return host::applicationDataDir() / "settings.json"; }

} // namespace lumora::settings
