/*
 * Keeps the loaded source plug-ins in list order, each with its check box and its KDriverModule,
 * and mirrors them in the profile's "DriversList" section. FormCreate fills the list through
 * ReadDriverEntries and LoadDriver. The window's edits change items_ and call SaveProfile. Every
 * change ends in UpdateStatusLine, which recomputes the selection's status and enable flags and
 * fires OnChanged. Acquisition runs only on the checked modules: StartAll builds one barrier from
 * their events and starts each against it, and StopAll and FormDestroy release that barrier before
 * the modules stop, so no plug-in thread stays held at it.
 */
#include "DriversList.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "NumText.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>

// ---------------------------------------------------------------------------------------------

namespace {

// The one section name used by the reader, by SaveProfile and by ListSimulatorInNewProfile, so
// each of them reads and writes the same keys.
constexpr char section[] = "DriversList";

} // namespace

TDriversList::TDriversList(TIniFile* profile, std::string programFolder)
    : profile_(profile), programFolder_(std::move(programFolder))
{
    // Made at start-up on the window thread, which never waits at a start barrier.
    KDriverModule::SetWindowThread(std::this_thread::get_id());
}

TDriversList::~TDriversList()
{
    // A second FormDestroy finds no items and no barrier, so the destructor after an explicit
    // FormDestroy does nothing and shows no box.
    FormDestroy();
}

void TDriversList::changed()
{
    // OnChanged is empty while no window listens, so the call is guarded.
    if (OnChanged) OnChanged();
}

std::vector<TDriverEntry> ReadDriverEntries(const TIniFile& profile)
{
    // Only the keys that are there, taken once from the section: the count bounds the indices
    // but never makes the reader look up entries one by one, however large it says the list is.
    const long long count = profile.ReadInteger(section, "DriversCount", 0);
    std::vector<std::pair<long long, std::string>> found;
    for (auto& [key, value] : profile.ReadSectionValues(section)) {
        // Only "Driver" followed by 1 to 10 characters, with the prefix matched in any case; ten
        // digits at most keeps std::stoll below its overflow.
        if (key.size() <= 6 || key.size() > 16 || strncasecmp(key.c_str(), "Driver", 6) != 0) continue;
        const std::string digits = key.substr(6);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        // For example "Driver01" is skipped, because SaveProfile never writes such a key.
        if (digits.size() > 1 && digits[0] == '0') continue;  // "%u" writes no leading zero
        const long long index = std::stoll(digits);
        // With DriversCount=2 and keys Driver0, Driver1 and Driver5, Driver5 is dropped; a
        // missing, zero or negative count keeps nothing.
        if (index < count) found.emplace_back(index, std::move(value));
    }
    // Index order; of two keys for one index (names differing in case) the first in the file
    // counts, as a look-up by name would find it.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TDriverEntry> entries;
    for (size_t i = 0; i < found.size(); ++i) {
        // After the stable sort, equal indices sit together, so only the first of them is used.
        if (i > 0 && found[i].first == found[i - 1].first) continue;
        std::vector<std::string> parts = CommaTextSplit(found[i].second);
        // Comma text that splits into nothing gives no entry at all.
        if (parts.empty()) continue;
        TDriverEntry e;
        e.path = std::move(parts[0]);
        if (parts.size() >= 2) {
            int v = 0;
            // The entry is checked only when the second item parses and is non-zero; "0" or an
            // unparsable item leaves it unchecked.
            e.enabled = ParseInt(parts[1], v) && v != 0;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void TDriversList::FormCreate()
{
    // No barrier from an earlier acquisition survives into the new list.
    barrier_.reset();
    if (profile_)
        for (const TDriverEntry& e : ReadDriverEntries(*profile_)) LoadDriver(e.path, e.enabled);
    UpdateStatusLine();
}

std::vector<std::string> TDriversList::FormDestroy()
{
    // No plug-in thread stays held at the barrier while the plug-ins end.
    if (barrier_) barrier_->Release();
    std::vector<std::string> stuck;
    std::string message;
    for (const Item& it : items_) {
        std::function<bool()> passed;
        // Without EndBoundPassed, Finish gets an empty predicate and judges EndBound itself.
        if (EndBoundPassed && it.module) passed = [&it] { return EndBoundPassed(*it.module); };
        // Finish answering true means the plug-in returned in time; a null module has nothing to
        // finish.
        if (!it.module || it.module->Finish(EndBound, passed)) continue;
        const std::string fileName = KDriverModule::FileNamePart(it.path);
        stuck.push_back(fileName);
        // EndBound is rounded up to whole seconds: 5000 ms reads "5 s", 1500 ms reads "2 s".
        message += fileName + " did not return from " + it.module->StuckIn() + " within " +
                   std::to_string((EndBound.count() + 999) / 1000) + " s.\n";
    }
    // The barrier is dropped before the modules are released.
    FreeEventArray();
    while (!items_.empty()) UnloadDriver(0, false);
    if (!stuck.empty())
        ShowError(QString::fromStdString(message + "The program ends without unloading " +
                                         (stuck.size() == 1 ? "it." : "them.")));
    return stuck;
}

bool TDriversList::SettingsLost() const
{
    // The flag is true when the last recorded Done of any listed path reported lost settings.
    for (const auto& [path, lost] : settingsLost_)
        if (lost) return true;
    return false;
}

KDriverModule* TDriversList::GetModule(int index) const
{
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].module;
}

std::string TDriversList::ItemPath(int index) const
{
    if (index < 0 || index >= Count()) return {};
    return items_[static_cast<size_t>(index)].path;
}

bool TDriversList::IsChecked(int index) const
{
    return index >= 0 && index < Count() && items_[static_cast<size_t>(index)].checked;
}

bool TDriversList::LoadDriver(const std::string& givenPath, bool enabled)
{
    // A plug-in beside the program is kept by its name, as the simulator is listed: the program's
    // folder can then be copied or moved whole with its profile. One elsewhere keeps its path.
    const std::string path = NameInFolder(givenPath, programFolder_);
    // Duplicates are found by file name alone, so two plug-ins of one name in different folders
    // cannot both be loaded.
    const std::string fileName = KDriverModule::FileNamePart(path);
    for (const Item& it : items_)
        if (KDriverModule::FileNamePart(it.path) == fileName) {
            ShowError(QString::fromStdString(fileName + " is already loaded."));
            return false;
        }
    // A failed store of the plug-in's settings is told over the window its dialogs belong to.
    auto* module = new KDriverModule(profile_, AbsolutePath(path, programFolder_),
                                     [this](const std::string& file, const std::string& reason) {
                                         ShowSettingsNotSaved(QString::fromStdString(file),
                                                              QString::fromStdString(reason), dialogParent_);
                                     });
    // A module that could not load is released at once, with discard, and nothing is listed.
    if (module->GetState() == asInvalid) {
        module->Release(true);
        return false;
    }
    module->Enabled = enabled;
    items_.push_back(Item{path, module, enabled});
    // The new row becomes the selection.
    selection_ = Count() - 1;
    UpdateStatusLine();
    return true;
}

void TDriversList::UnloadDriver(int index, bool discard)
{
    if (index < 0 || index >= Count()) return;
    KDriverModule* module = items_[static_cast<size_t>(index)].module;
    const std::string path = items_[static_cast<size_t>(index)].path;
    // The item leaves the list before its module ends. SettingsLost is read after Done and before
    // Release, while the module still exists.
    items_.erase(items_.begin() + index);
    if (module) {
        module->Done();
        settingsLost_[path] = module->SettingsLost();
        module->Release(discard);
    }
    // The selection moves to the row that took the removed row's place, or to the new last row.
    // For example, removing row 2 of 3 selects row 1; an empty list gives -1.
    selection_ = index < Count() ? index : Count() - 1;
    UpdateStatusLine();
}

void TDriversList::SaveProfile()
{
    if (!profile_) return;
    TIniFile::Batch batch(*profile_);  // the section is written whole, in one replacement
    profile_->EraseSection(section);
    profile_->WriteInteger(section, "DriversCount", Count());
    for (int i = 0; i < Count(); ++i) {
        char key[32];
        // Keys are Driver0, Driver1 and so on, written without leading zeros as the reader
        // requires.
        std::snprintf(key, sizeof key, "Driver%u", static_cast<unsigned>(i));
        const Item& it = items_[static_cast<size_t>(i)];
        profile_->WriteString(section, key, CommaTextJoin({it.path, it.checked ? "1" : "0"}));
    }
}

void TDriversList::UpdateEnabledFlags()
{
    for (Item& it : items_)
        if (it.module) it.module->Enabled = it.checked;
}

void TDriversList::Select(int index)
{
    selection_ = index >= 0 && index < Count() ? index : -1;
    UpdateStatusLine();
}

void TDriversList::UpdateStatusLine()
{
    // The selection is clamped after rows were removed; for example, selection 3 with 2 rows
    // becomes 1.
    if (selection_ >= Count()) selection_ = Count() - 1;
    if (selection_ < 0) {
        statusLine_.clear();
        removeEnabled_ = resetEnabled_ = setupEnabled_ = reconfigureEnabled_ = false;
    } else {
        KDriverModule* m = GetModule(selection_);
        statusLine_ = m ? "Device: " + m->GetName() + " [" + std::to_string(m->GetChannelCount()) + " channel(s)] - " +
                              m->GetStatusText()
                        : std::string();
        // A row can be removed even when it has no module; the other buttons need the module's
        // capability.
        removeEnabled_ = true;
        resetEnabled_ = m && m->CanDo(aoReset);
        setupEnabled_ = m && m->CanDo(aoSetup);
        reconfigureEnabled_ = m && m->CanDo(aoReconfigure);
    }
    changed();
}

bool TDriversList::ResetModule(int index)
{
    KDriverModule* m = GetModule(index);
    if (!m || !m->CanDo(aoReset)) return false;
    m->Reset();
    UpdateStatusLine();
    return m->GetState() == asReady;
}

bool TDriversList::ResetAll(bool enabledOnly)
{
    bool all = true;
    for (int i = 0; i < Count(); ++i) {
        KDriverModule* m = GetModule(i);
        // enabledOnly tests the module's Enabled flag, which UpdateEnabledFlags keeps equal to the
        // check box.
        if (enabledOnly && (!m || !m->Enabled)) continue;
        // The loop goes on after a failure, so every module is reset and the answer is false if
        // any failed.
        if (!ResetModule(i)) all = false;
    }
    UpdateStatusLine();
    return all;
}

bool TDriversList::SetupModule(int index)
{
    KDriverModule* m = GetModule(index);
    if (!m || !m->CanDo(aoSetup)) return false;
    m->Setup(dialogParent_);
    UpdateStatusLine();
    return m->GetState() == asReady;
}

bool TDriversList::ReconfigureModule(int index)
{
    KDriverModule* m = GetModule(index);
    if (!m || !m->CanDo(aoReconfigure) || !m->Reconfigure()) return false;
    const std::string path = items_[static_cast<size_t>(index)].path;
    const bool checked = items_[static_cast<size_t>(index)].checked;
    // The module is discarded and the profile saved without it, then loaded again from the same
    // path and check state. If that reload fails, the profile keeps the list without it, yet the
    // answer is still true.
    UnloadDriver(index, true);
    SaveProfile();
    if (LoadDriver(path, checked)) SaveProfile();
    UpdateStatusLine();
    return true;
}

void TDriversList::SetChecked(int index, bool checked)
{
    if (index < 0 || index >= Count()) return;
    items_[static_cast<size_t>(index)].checked = checked;
    // Every module's Enabled flag is set anew from its check box.
    UpdateEnabledFlags();
    SaveProfile();
}

bool TDriversList::MoveUp()
{
    if (selection_ <= 0 || selection_ >= Count()) return false;
    // Whole Items are swapped, so each module and check box moves with its path, and the selection
    // follows the moved row.
    std::swap(items_[static_cast<size_t>(selection_)], items_[static_cast<size_t>(selection_ - 1)]);
    --selection_;
    SaveProfile();
    UpdateStatusLine();
    return true;
}

bool TDriversList::MoveDown()
{
    if (selection_ < 0 || selection_ >= Count() - 1) return false;
    std::swap(items_[static_cast<size_t>(selection_)], items_[static_cast<size_t>(selection_ + 1)]);
    ++selection_;
    SaveProfile();
    UpdateStatusLine();
    return true;
}

std::vector<KDriverModule*> TDriversList::checkedModules() const
{
    std::vector<KDriverModule*> out;
    for (const Item& it : items_)
        if (it.checked) out.push_back(it.module);
    return out;
}

bool TDriversList::CanStartAll()
{
    std::vector<KDriverModule*> mods = checkedModules();
    // With nothing checked there is nothing to start.
    if (mods.empty()) return false;
    for (KDriverModule* m : mods)
        if (!m || !m->CanDo(aoStart)) return false;
    return true;
}

void TDriversList::BuildEventArray()
{
    FreeEventArray();
    std::vector<KDriverModule*> mods = checkedModules();
    if (mods.empty()) return;
    std::vector<std::shared_ptr<TSyncEvent>> events;
    for (KDriverModule* m : mods) {
        // One checked row without a module leaves no barrier, and StartAll then answers false.
        if (!m) return;
        events.push_back(m->GetEventHandle());
    }
    barrier_ = std::make_shared<DriverBarrier>(std::move(events));
}

void TDriversList::FreeEventArray()
{
    // Modules started with it keep it alive as long as their plug-ins may use it.
    barrier_.reset();
}

bool TDriversList::StartAll()
{
    if (!CanStartAll()) return false;
    BuildEventArray();
    if (!barrier_) return false;
    // Every event is cleared before any module starts, so no module passes the barrier on an old
    // signal.
    if (!barrier_->ClearAll()) return false;
    for (KDriverModule* m : checkedModules()) {
        if (!m || !m->StartSynchronized(barrier_)) {
            // A failed start stops the modules already running and drops the barrier.
            StopAll();
            return false;
        }
    }
    return true;
}

void TDriversList::StopAll()
{
    // Threads waiting at the barrier are let go first, so Stop does not meet a thread held there.
    if (barrier_) barrier_->Release();
    for (KDriverModule* m : checkedModules())
        if (m && m->GetState() == asRunning) m->Stop();
    FreeEventArray();
}

bool TDriversList::IsAnyRunning()
{
    bool any = false;
    for (KDriverModule* m : checkedModules()) {
        if (!m) continue;
        AcqState s = m->GetState();
        if (s == asError) {
            // An error in any checked module stops the whole acquisition, and the answer is false
            // as though none ran.
            StopAll();
            return false;
        }
        if (s == asRunning) any = true;
    }
    return any;
}

bool TDriversList::CheckErrors()
{
    // Errors are reported only once nothing runs.
    if (IsAnyRunning()) return false;
    bool shown = false;
    for (KDriverModule* m : checkedModules()) {
        if (!m) continue;
        AcqState s = m->GetState();
        // Each checked module's channels are refreshed without data, whatever its state, before
        // any error box is shown.
        m->RefreshChannels(false);
        if (s == asError) {
            m->ShowError();
            shown = true;
        }
    }
    return shown;
}

void TDriversList::RefreshChannels(bool fetchData)
{
    for (KDriverModule* m : checkedModules())
        if (m) m->RefreshChannels(fetchData);
}

void TDriversList::StartAccumulation()
{
    for (KDriverModule* m : checkedModules())
        if (m) m->StartAccumulation();
}

bool TDriversList::IsAccumulationComplete()
{
    for (KDriverModule* m : checkedModules())
        if (m && !m->IsAccumulationComplete()) return false;
    return true;
}

bool TDriversList::CanStartAllAsReported() const
{
    std::vector<KDriverModule*> mods = checkedModules();
    if (mods.empty()) return false;
    for (const KDriverModule* m : mods)
        if (!m || !m->IsUsable() || m->CurrentState() != asReady) return false;
    return true;
}

bool TDriversList::AnyRunningAsReported() const
{
    for (const KDriverModule* m : checkedModules())
        if (m && m->CurrentState() == asRunning) return true;
    return false;
}

bool ListSimulatorInNewProfile(TIniFile* profile, const std::string& programFolder)
{
    // Any existing section, even an empty one, makes the profile count as not new.
    if (!profile || profile->SectionExists(section)) return false;
    struct stat st {};
    std::string full = AbsolutePath(SimulatorPluginFile, programFolder);
    // The simulator must be a regular file in the program's folder.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Listed by its file name alone: it is looked up in the program's folder, wherever that is.
    bool ok = profile->WriteInteger(section, "DriversCount", 1);
    // Both writes are attempted; the answer is true only when both succeeded.
    ok = profile->WriteString(section, "Driver0", CommaTextJoin({SimulatorPluginFile, "1"})) && ok;
    return ok;
}
