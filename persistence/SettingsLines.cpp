// SettingsLine, ProfileSettingsLine and KeySpamTargetList writers and readers.
#include "persistence/SettingsLines.h"

#include <locale>
#include <sstream>
#include <vector>

#include "engine/AppState.h"
#include "engine/ParseNumber.h"
#include "platform/mac/MacInputTap.h"

namespace {

using IntSetting = std::atomic<int32_t>;

std::string Join(const std::vector<std::string>& fields, char delimiter) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back(delimiter);
        out += fields[i];
    }
    return out;
}

std::string Int(const IntSetting& v) { return std::to_string(v.load()); }
std::string Bool(const std::atomic<bool>& v) { return v.load() ? "1" : "0"; }

// Default stream formatting (six significant digits) in the C locale.
std::string Float(float v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

bool FieldBool(const std::string& field) { return field == "1"; }

// Reads fields[i] as an integer into setting; false (nothing stored) when it is a bad number.
bool StoreInt(const std::string& field, IntSetting& setting, bool exchange) {
    int32_t v = 0;
    if (!ParseInt32(field, v)) return false;
    if (exchange)
        setting.exchange(v);
    else
        setting.store(v);
    return true;
}

// The auto-clicker's fields, shared by both lines at their fields 0 to 10.
struct IntField {
    IntSetting* setting;
    bool exchange;
};
const IntField kAutoClickFields[] = {
    {&autoClickIntervalHours, false}, {&autoClickIntervalMins, false}, {&autoClickIntervalSecs, false},
    {&autoClickIntervalMs, false},    {&autoClickerButtonIdx, false},  {&autoClickClickType, false},
    {&autoClickRepeatMode, false},    {&autoClickRepeatTimes, false},  {&autoClickLocationMode, false},
    {&autoClickFixedX, true},         {&autoClickFixedY, true},
};
const IntField kKeySpamFields[] = {
    {&keySpamIntervalHours, false}, {&keySpamIntervalMins, false}, {&keySpamIntervalSecs, false},
    {&keySpamIntervalMs, false},    {&keySpamRepeatMode, false},   {&keySpamRepeatTimes, false},
};

std::vector<std::string> AutoClickFieldTexts() {
    std::vector<std::string> out;
    for (const IntField& f : kAutoClickFields) out.push_back(Int(*f.setting));
    return out;
}

// Stores fields[first..] into the given settings in order; false at the first bad number.
template <size_t N>
bool StoreGroup(const std::vector<std::string>& fields, size_t first, const IntField (&group)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (!StoreInt(fields[first + i], *group[i].setting, group[i].exchange)) return false;
    return true;
}

// The list of just vkKeySpamTarget, chord off: what an older line without a list means.
void SingleTargetFromMirror() {
    std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
    keySpamTargets[0].exchange(vkKeySpamTarget.load());
    keySpamTargetCount.exchange(1);
    keySpamChordMode.exchange(false);
}

bool AllWhole(const std::vector<std::string>& fields, size_t first, size_t last) {
    int32_t v = 0;
    for (size_t i = first; i <= last; ++i)
        if (!ParseWholeInt32(fields[i], v)) return false;
    return true;
}

}  // namespace

std::string SerializeKeySpamTargetList() {
    int32_t n = keySpamTargetCount.load();
    if (n > kMaxKeySpamTargets) n = kMaxKeySpamTargets;
    std::vector<std::string> items;
    for (int32_t i = 0; i < n; ++i) items.push_back(std::to_string(keySpamTargets[i].load()));
    return Join(items, '|');
}

void DeserializeKeySpamTargetList(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
    int32_t kept = 0;
    for (const std::string& item : SplitString(text, '|')) {
        if (kept >= kMaxKeySpamTargets) break;
        int32_t vk = 0;
        if (!ParseInt32(item, vk)) continue;
        keySpamTargets[kept++].exchange(vk);
    }
    keySpamTargetCount.exchange(kept);
}

std::string SerializeSettings() {
    std::vector<std::string> f = AutoClickFieldTexts();
    f.push_back(Bool(bRecordMouseMovement));
    f.push_back(Bool(bRecordMouseClicks));
    f.push_back(Bool(bRecordMouseScroll));
    f.push_back(Bool(bRecordKeyboard));
    f.push_back(Bool(bUseRelativeMouse));
    f.push_back(Float(fPlaybackSpeed.load()));
    f.push_back(Bool(bLoopSequence));
    f.push_back(Int(iLoopIntervalMs));
    f.push_back(Int(vkRecord));
    f.push_back(Int(vkPlay));
    f.push_back("0");
    f.push_back(Int(vkAutoClicker));
    for (const IntField& k : kKeySpamFields) f.push_back(Int(*k.setting));
    f.push_back(Int(vkKeySpamHotkey));
    f.push_back(Int(vkKeySpamTarget));
    f.push_back(SerializeKeySpamTargetList());
    f.push_back(Bool(keySpamChordMode));
    f.push_back(Bool(g_HoldModeAuto));
    f.push_back(Bool(g_HoldModeKeySpam));
    f.push_back(Int(vkUnlock));
    return Join(f, ',');
}

namespace {

// Group A: fields 0 to 20 and 22; stops at the first bad number.
void ApplySettingsGroupA(const std::vector<std::string>& f) {
    if (!StoreGroup(f, 0, kAutoClickFields)) return;
    bRecordMouseMovement.store(FieldBool(f[11]));
    bRecordMouseClicks.store(FieldBool(f[12]));
    bRecordMouseScroll.store(FieldBool(f[13]));
    bRecordKeyboard.store(FieldBool(f[14]));
    bUseRelativeMouse.store(FieldBool(f[15]));
    float speed = 0;
    if (!ParsePlaybackSpeed(f[16], speed)) return;
    fPlaybackSpeed.store(speed);
    bLoopSequence.store(FieldBool(f[17]));
    if (!StoreInt(f[18], iLoopIntervalMs, false)) return;
    if (!StoreInt(f[19], vkRecord, true)) return;
    if (!StoreInt(f[20], vkPlay, true)) return;
    StoreInt(f[22], vkAutoClicker, true);
}

// Group B: fields 23 to 30.
void ApplySettingsGroupB(const std::vector<std::string>& f) {
    if (!StoreGroup(f, 23, kKeySpamFields)) return;
    if (!StoreInt(f[29], vkKeySpamHotkey, true)) return;
    StoreInt(f[30], vkKeySpamTarget, true);
}

}  // namespace

void DeserializeSettings(const std::string& line) {
    std::vector<std::string> f = SplitString(line, ',');
    if (f.size() < 23) return;
    ApplySettingsGroupA(f);
    if (f.size() >= 31) ApplySettingsGroupB(f);
    if (f.size() >= 33) {
        DeserializeKeySpamTargetList(f[31]);
        keySpamChordMode.exchange(FieldBool(f[32]));
    } else {
        SingleTargetFromMirror();
    }
    if (f.size() >= 35) {
        g_HoldModeAuto.exchange(FieldBool(f[33]));
        g_HoldModeKeySpam.exchange(FieldBool(f[34]));
    }
    if (f.size() >= 36) StoreInt(f[35], vkUnlock, true);
    MacInputTapHotkeySettingsChanged();
}

std::string SerializeProfileSettings() {
    std::vector<std::string> f = AutoClickFieldTexts();
    for (const IntField& k : kKeySpamFields) f.push_back(Int(*k.setting));
    f.push_back(Int(vkKeySpamTarget));
    f.push_back(SerializeKeySpamTargetList());
    f.push_back(Bool(keySpamChordMode));
    return Join(f, ',');
}

void DeserializeProfileSettings(const std::string& line) {
    std::vector<std::string> f = SplitString(line, ',');
    if (f.size() < 18) return;
    if (!StoreGroup(f, 0, kAutoClickFields)) return;
    if (!StoreGroup(f, 11, kKeySpamFields)) return;
    if (!StoreInt(f[17], vkKeySpamTarget, true)) return;
    if (f.size() >= 20) {
        DeserializeKeySpamTargetList(f[18]);
        keySpamChordMode.exchange(FieldBool(f[19]));
    } else {
        SingleTargetFromMirror();
    }
}

std::string ProfileSettingsFromMacroSettingsLine(const std::string& line) {
    std::vector<std::string> p = SplitString(SerializeProfileSettings(), ',');
    // An empty target list is the one field that can be empty; keep p at 20 fields.
    p.resize(20);
    std::vector<std::string> m = SplitString(line, ',');
    if (m.size() >= 23 && AllWhole(m, 0, 10))
        for (size_t i = 0; i <= 10; ++i) p[i] = m[i];
    if (m.size() >= 31 && AllWhole(m, 23, 28) && AllWhole(m, 30, 30)) {
        for (size_t i = 0; i < 6; ++i) p[11 + i] = m[23 + i];
        p[17] = m[30];
    }
    if (m.size() >= 33) {
        p[18] = m[31];
        p[19] = m[32] == "1" ? "1" : "0";
    } else if (m.size() >= 23) {
        p[18] = p[17];
        p[19] = "0";
    }
    return Join(p, ',');
}

void ResetSpammerKeySpamDefaults() {
    autoClickerButtonIdx.store(0);
    autoClickIntervalHours.store(0);
    autoClickIntervalMins.store(0);
    autoClickIntervalSecs.store(0);
    autoClickIntervalMs.store(5);
    autoClickClickType.store(0);
    autoClickRepeatMode.store(1);
    autoClickRepeatTimes.store(10);
    autoClickLocationMode.store(0);
    autoClickFixedX.exchange(0);
    autoClickFixedY.exchange(0);
    keySpamIntervalHours.store(0);
    keySpamIntervalMins.store(0);
    keySpamIntervalSecs.store(0);
    keySpamIntervalMs.store(5);
    keySpamRepeatMode.store(1);
    keySpamRepeatTimes.store(10);
    std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
    vkKeySpamTarget.exchange(32);
    keySpamTargets[0].exchange(32);
    keySpamTargetCount.exchange(1);
    keySpamChordMode.exchange(false);
}

void SnapshotActiveProfileSettings() {
    std::string line = SerializeProfileSettings();
    std::lock_guard<std::mutex> lock(profileMutex);
    int32_t idx = currentProfileIdx.load();
    if (idx >= 0 && static_cast<size_t>(idx) < profiles.size()) profiles[idx].settings = std::move(line);
    MarkSessionChanged();
}
