// Project files, read as the program reads them: the header, the engine state and the annotation
// into the annotation window. Any file opens or is refused with a message; after a refusal the
// engine is reset.
#include "Annotation.h"
#include "Dialogs.h"
#include "FuzzSupport.h"
#include "ProjectFile.h"
#include "fme.h"

#include <QApplication>

#include <memory>

namespace {
TAnnotation* annotation = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "morva-fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // kept to the end of the process
    annotation = new TAnnotation();
    fme_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzz::ScratchPath("project.mvx");
    if (!fuzz::WriteScratch(path, std::string_view(reinterpret_cast<const char*>(data), size))) fuzz::Fail("scratch file");
    ScriptedDialogs dialogs;
    TProjectHooks hooks = TProjectHooks::Engine();
    hooks.ReadAnnotation = [](int fd) { return annotation->ReadRTF(fd); };
    TProjectFile project(hooks);
    const bool ok = project.ReadProjectFile(QString::fromStdString(path), true);
    fuzz::Check(ok || !dialogs.shown.empty(), "a refused project says why");
    return 0;
}
