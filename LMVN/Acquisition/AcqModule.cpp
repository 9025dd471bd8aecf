/*
 * Implements the base acquisition module: a vector of channels indexed by slot, created through
 * one process-wide factory and saved, discarded or deleted as a group. The virtual status and
 * control methods here are inert defaults that report no channels, no capabilities and failure to
 * start or stop. A module ends through Release, which saves or discards its channels' profiles
 * before deleting itself.
 */
#include "AcqModule.h"

#include "IniFile.h"

#include <mutex>

namespace {

// Guards the factory while it is replaced or copied; the factory itself is called without holding
// it.
std::mutex factoryMutex;
KChannelFactory& factory()
{
    static KChannelFactory f;
    return f;
}

} // namespace

KChannelFactory KAcquisitionModule::SetChannelFactory(KChannelFactory f)
{
    std::lock_guard lock(factoryMutex);
    KChannelFactory previous = std::move(factory());
    factory() = std::move(f);
    // Returns the old factory so that a caller can put it back.
    return previous;
}

KAcquisitionModule::KAcquisitionModule(std::string moduleName, TIniFile* profile, std::string libraryPath)
    : moduleName_(std::move(moduleName)), libraryPath_(std::move(libraryPath)), profile_(profile)
{
}

KAcquisitionModule::~KAcquisitionModule()
{
    DeleteChannels();
}

void KAcquisitionModule::Release(bool discard)
{
    if (discard)
        DiscardChannels();
    else
        SaveChannels();
    // The module must be heap-allocated and must not be touched after Release returns.
    delete this;
}

std::string KAcquisitionModule::GetName() const
{
    return "Noname";
}

int KAcquisitionModule::GetChannelCount() const
{
    return 0;
}

std::string KAcquisitionModule::GetStatusText() const
{
    return "Invalid module!";
}

bool KAcquisitionModule::CanDo(AcqOperation)
{
    return false;
}

void KAcquisitionModule::Reset() {}

void KAcquisitionModule::Setup(QWidget*) {}

bool KAcquisitionModule::Start()
{
    return false;
}

bool KAcquisitionModule::Stop()
{
    return false;
}

void KAcquisitionModule::UpdateStatus() {}

void KAcquisitionModule::SaveChannels()
{
    if (!profile_) return;
    // All the channels' sections in one replacement of the profile at most (the plug-in is not
    // called meanwhile, so nothing else writes the file).
    TIniFile::Batch batch(*profile_);
    for (auto& ch : Channels)
        if (ch) ch->SaveProfile(profile_);
}

void KAcquisitionModule::DiscardChannels()
{
    for (auto& ch : Channels)
        if (ch) ch->DiscardProfile(profile_);
}

AcqState KAcquisitionModule::GetState()
{
    // No lock around the poll: the source may call back from inside it, on this thread or
    // another, and the state it touches is atomic.
    UpdateStatus();
    return State.load();
}

bool KAcquisitionModule::AddChannel(ChannelSourceKind kind, const std::string& sourceName, int index)
{
    if (index < 0) return false;
    KChannelFactory make;
    {
        std::lock_guard lock(factoryMutex);
        // A copy is taken so that the factory runs outside the lock and a concurrent
        // SetChannelFactory cannot change it in mid-call.
        make = factory();
    }
    if (!make) return false;
    std::unique_ptr<KAcqChannel> wnd = make(this, index, sourceName, kind);
    if (!wnd) return false;
    // Example: index 3 on an empty vector makes four slots, with slots 0 to 2 left null.
    if (static_cast<size_t>(index) >= Channels.size()) Channels.resize(static_cast<size_t>(index) + 1);
    // Any channel already at that index is destroyed before the new one takes its place.
    DeleteChannel(index);
    Channels[static_cast<size_t>(index)] = std::move(wnd);
    Channels[static_cast<size_t>(index)]->LoadProfile(profile_);
    return true;
}

bool KAcquisitionModule::DeleteChannel(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= Channels.size()) return false;
    // The slot is already null while the old channel is destroyed; the vector keeps its size.
    std::unique_ptr<KAcqChannel> old = std::move(Channels[static_cast<size_t>(index)]);
    old.reset();
    return true;
}

void KAcquisitionModule::DeleteChannels()
{
    for (auto& ch : Channels) ch.reset();
    Channels.clear();
}

void KAcquisitionModule::RefreshChannels(bool fetchData)
{
    for (size_t i = 0; i < Channels.size(); ++i)
        if (Channels[i]) Channels[i]->Refresh(fetchData);
}

void KAcquisitionModule::StartAccumulation()
{
    for (auto& ch : Channels)
        if (ch) ch->StartAccumulation();
}

bool KAcquisitionModule::IsAccumulationComplete() const
{
    for (const auto& ch : Channels)
        if (ch && ch->AccumulationsLeft() > 0) return false;
    // Also true when there are no channels.
    return true;
}

KAcqChannel* KAcquisitionModule::Channel(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= Channels.size()) return nullptr;
    return Channels[static_cast<size_t>(index)].get();
}
