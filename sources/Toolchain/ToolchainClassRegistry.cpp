/*
 * Turns class names into tool components. While the library loads, a static object fills a map
 * from name to factory, with one entry for each name listed in RegisterAll. Later, a call with a
 * tool and a name looks the factory up; the factory builds the component for that tool, stores it
 * in the tool under the type's id and hands back a plain pointer. The map is the only state shared
 * here and has no lock. A new component class needs its header included above and a line in
 * RegisterAll, or its name finds nothing.
 */
#include "Toolchain/ToolchainClassRegistry.h"

#include <memory>

#include "Toolchain/Components/AutoTrackingTool/AutoTrackingTool.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Components/ControllerExerciseComponent.h"
#include "Toolchain/Components/CoordinateTool/CoordinateTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceTool.h"
#include "Toolchain/Components/DecoratorTool/DecoratorTool.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DrawingTool/DrawingTool.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorTool.h"
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorTool.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameTool.h"
#include "Toolchain/Components/LabelTool/LabelTool.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingTool.h"
#include "Toolchain/Components/MeasuringTool/MeasuringTool.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorTool.h"
#include "Toolchain/Components/MeshMover.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorTool.h"
#include "Toolchain/Components/MovementComponent.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerTool.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataTool.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Components/ProofreadTool/ProofreadTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/SWCTool/SWCTool.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"

namespace {
// Defined before the registrar below, so that the map exists when it runs.
std::map<std::string, ToolchainClassFactory*> s_classes;
}  // namespace

// Hands out the live map, not a copy, so a change made through the reference affects later
// lookups. The map holds plain pointers to static factories: removing an entry frees nothing, and
// an entry must not be deleted. It is usable once this file's static objects are initialised.
std::map<std::string, ToolchainClassFactory*>& ToolchainClassRegistry::Classes() {
  return s_classes;
}

// Reached through the base class pointer in the map, so the caller needs only the name and never
// the type T. The tool must not be null; the registry's Create checks that before it calls this.
template <class T>
ToolComponent* ToolchainClassFactoryOf<T>::Create(Tool* tool) {
  // The id serves as an index into the tool's components and must not be negative: the cast to
  // size_t below would turn -1 into a huge number. With 3 components and id 5, the test 3 <= 5
  // holds and slot 5 is first set to null; with 8 components it is skipped, so an existing
  // component stays in place while the new one is built.
  const int id = T::GetTypeID();
  // Lengthened first, so that a throwing constructor leaves the tool's
  // component as it was (only longer).
  if (tool->GetComponents().size() <= static_cast<size_t>(id)) tool->SetComponent(id, nullptr);
  // The constructor runs before the component is in the tool. If it looks up its own slot there,
  // it finds the earlier component or null, not itself.
  auto component = std::make_shared<T>(tool);
  // Taken before the move below, which may leave the shared pointer empty. The caller gets no
  // ownership through it, so it must not delete the component or use it after the last shared
  // pointer to it is gone.
  T* raw = component.get();
  tool->SetComponent(id, std::move(component));
  return raw;
}

// The template is defined in this file, so types are registered from here, where their full
// definitions are included. Registering a name again replaces its entry without an error.
template <class T>
void ToolchainClassRegistry::Register(const char* name) {
  Print(LOG_INFO, "Registered toolchain class: %s", name);
  // The factories hold no state: one static each, so nothing is left on the
  // heap for the life of the process (a leak checker reported every one).
  static ToolchainClassFactoryOf<T> factory;
  // The static above exists once per T, not once per name, so two names registered with the same T
  // share one factory. The key is a string copy of the name.
  Classes()[name] = &factory;
}

// Gives null both for a null tool and for an unknown name, so a caller cannot tell the two apart
// from the result. An exception from the component's constructor passes through to the caller.
ToolComponent* ToolchainClassRegistry::Create(Tool* tool, const std::string& name) {
  if (!tool) return nullptr;
  // lower_bound gives the first name not less than the one asked for, so the comparison below is
  // needed to reject a near miss. Asking for "CutPlan" lands on "CutPlane", which differs, and the
  // answer is null. The match is exact, including case.
  auto it = Classes().lower_bound(name);
  if (it == Classes().end() || it->first != name) return nullptr;
  return it->second->Create(tool);
}

// Counts names, not types: ToolScene is registered under two names and counts twice.
size_t ToolchainClassRegistry::GetClassCount() { return Classes().size(); }

// The order of the lines does not matter, since the map sorts by name. Running this again only
// logs again and stores the same pointers under the same names.
void ToolchainClassRegistry::RegisterAll() {
  Register<ToolScene>("DefaultToolScene");
  Register<DefaultToolDevices>("DefaultToolDevices");
  Register<DefaultToolMenuAction>("DefaultToolMenuAction");
  Register<DefaultToolObjectMover>("DefaultToolObjectMover");
  Register<BlockSelectorToolLogic>("BlockSelectorToolLogic");
  Register<BlockSelectorToolMenuHandler>("BlockSelectorToolMenuHandler");
  Register<TeleportComponent>("TeleportComponent");
  Register<LinePointerComponent>("LinePointerComponent");
  Register<TransformationTool>("TransformationTool");
  Register<CutPlane>("CutPlane");
  Register<CutPlaneToolScene>("CutPlaneToolScene");
  Register<SWCToolScene>("SWCToolScene");
  Register<SWCToolLogic>("SWCToolLogic");
  Register<CountingToolScene>("CountingToolScene");
  Register<CountingToolLogic>("CountingToolLogic");
  Register<MeasuringToolLogic>("MeasuringToolLogic");
  Register<MeasuringToolScene>("MeasuringToolScene");
  Register<RoiToolLogic>("RoiToolLogic");
  Register<RoiToolScene>("RoiToolScene");
  Register<RoiToolMenuHandler>("RoiToolMenuHandler");
  Register<CoordinateReaderScene>("CoordinateReaderScene");
  Register<DecoratorToolScene>("DecoratorToolScene");
  Register<DecoratorToolLogic>("DecoratorToolLogic");
  Register<MeshSelectorToolLogic>("MeshSelectorToolLogic");
  Register<MeshCorrectorToolLogic>("MeshCorrectorToolLogic");
  Register<MeshCorrectorToolScene>("MeshCorrectorToolScene");
  Register<CameraToolLogic>("CameraToolLogic");
  Register<CameraToolMenuHandler>("CameraToolMenuHandler");
  Register<MultivariateDataToolLogic>("MultivariateDataToolLogic");
  Register<MultivariateDataToolMenuHandler>("MultivariateDataToolMenuHandler");
  Register<VoiceRecorderToolLogic>("VoiceRecorderToolLogic");
  Register<VoiceRecorderToolMenuHandler>("VoiceRecorderToolMenuHandler");
  Register<HexaRadialMenuComponent>("HexaRadialMenuComponent");
  Register<RadialMenuComponent>("RadialMenuComponent");
  Register<MultiplayerToolMenuHandler>("MultiplayerToolMenuHandler");
  Register<MultiplayerToolLogic>("MultiplayerToolLogic");
  Register<SwipeControlComponent>("SwipeControlComponent");
  Register<LabelToolLogic>("LabelToolLogic");
  Register<LabelToolMenuHandler>("LabelToolMenuHandler");
  Register<KeyFrameToolLogic>("KeyFrameToolLogic");
  Register<KeyFrameToolScene>("KeyFrameToolScene");
  Register<KeyFrameToolMenuHandler>("KeyFrameToolMenuHandler");
  Register<ProofreadToolLogic>("ProofreadToolLogic");
  Register<ProofreadToolScene>("ProofreadToolScene");
  Register<DVIDSliceToolLogic>("DVIDSliceToolLogic");
  Register<DVIDSliceToolScene>("DVIDSliceToolScene");
  Register<DVIDSliceToolMenuHandler>("DVIDSliceToolMenuHandler");
  Register<DroneDirectorToolLogic>("DroneDirectorToolLogic");
  // A second name for the type already registered as "DefaultToolScene"; either name creates a
  // plain ToolScene.
  Register<ToolScene>("DroneDirectorToolScene");
  Register<DroneDirectorToolMenuHandler>("DroneDirectorToolMenuHandler");
  Register<RayCasterToolLogic>("RayCasterToolLogic");
  Register<RayCasterToolMenuHandler>("RayCasterToolMenuHandler");
  Register<NarratorToolLogic>("NarratorToolLogic");
  Register<NarratorToolMenuHandler>("NarratorToolMenuHandler");
  Register<SWCToolMenuHandler>("SWCToolMenuHandler");
  Register<TransformationToolMenuHandler>("TransformationToolMenuHandler");
  Register<TransformationToolScene>("TransformationToolScene");
  Register<CutPlaneToolMenuHandler>("CutPlaneToolMenuHandler");
  Register<CountingToolMenuHandler>("CountingToolMenuHandler");
  Register<MeasuringToolMenuHandler>("MeasuringToolMenuHandler");
  Register<CoordinateToolMenuHandler>("CoordinateToolMenuHandler");
  Register<DecoratorToolMenuHandler>("DecoratorToolMenuHandler");
  Register<MeshSelectorToolMenuHandler>("MeshSelectorToolMenuHandler");
  Register<MeshCorrectorToolMenuHandler>("MeshCorrectorToolMenuHandler");
  Register<DrawingToolLogic>("DrawingToolLogic");
  Register<DrawingToolMenuHandler>("DrawingToolMenuHandler");
  Register<MovementComponent>("MovementComponent");
  Register<ControllerExerciseComponent>("ControllerExerciseComponent");
  Register<MeshMover>("MeshMover");
  Register<VoiceControlComponent>("VoiceControlComponent");
  Register<ControllerExerciseRecorderComponent>("ControllerExerciseRecorderComponent");
  Register<ExerciseCreatorToolLogic>("ExerciseCreatorToolLogic");
  Register<ExerciseCreatorToolMenuHandler>("ExerciseCreatorToolMenuHandler");
  Register<AutoTrackingToolLogic>("AutoTrackingToolLogic");
  Register<AutoTrackingToolMenuHandler>("AutoTrackingToolMenuHandler");
  Register<AutoTrackingToolScene>("AutoTrackingToolScene");
  Register<LandmarkToolLogic>("LandmarkToolLogic");
  Register<LandmarkToolMenuHandler>("LandmarkToolMenuHandler");
  Register<LineageTrackingToolLogic>("LineageTrackingToolLogic");
  Register<LineageTrackingToolMenuHandler>("LineageTrackingToolMenuHandler");
  Register<LineageTrackingToolScene>("LineageTrackingToolScene");
}

namespace {
// Runs RegisterAll while the library loads.
struct Registrar {
  // Runs after the map is constructed because both are defined in this file, in that order. It
  // runs during static initialisation, so a handler in main cannot catch an exception thrown here.
  Registrar() { ToolchainClassRegistry::RegisterAll(); }
} s_registrar;
}  // namespace
