/*
 * Loading a library yields a small object that refers back to this one fake, and so do the
 * network, constructors and tracking or hardware tasks made from it. Node data is looked up at
 * each call, so a test that edits `nodes` also affects tasks that are already running. Control
 * runs from a Load call through a constructor, whose FindSupportedNodes filters the scripted
 * nodes, to StartTask, which logs the start and returns the task. The fake must outlive all
 * objects that hold a reference to it.
 */
#pragma once
// A scripted device network for the optical tracker: nodes with their
// hardware names, tags, parents, status and the tasks they support; tracking
// tasks that answer scripted states; the stylus button pins. Nodes can
// vanish (their tasks then fail as the libraries do, by throwing) and each
// library can be missing. Installed for the lifetime of the object.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/VRRuntimes/TrackerLibraries.h"

namespace VRTest {

namespace tr = SB::Tracking;

// With the default flags a node supports no task and is never listed by FindSupportedNodes.
struct FakeNode {
  std::string hardwareName;
  std::string tag;
  tr::Node parent = 0;
  int status = tr::kNodeStatusIdle;
  bool environment = false;  // runs the environment task
  bool tracking = false;     // runs tracking tasks
  bool hardware = false;     // runs the hardware-extension task
  bool unreadable = false;   // its properties cannot be read
  // Set this instead of erasing the entry. Property and status reads then throw, the node is no
  // longer listed as supported, and its tracking and hardware tasks count as finished. GetParent
  // still answers.
  bool gone = false;
  tr::TrackingState state;
  int pin = 1;  // the stylus button pin (0 = pressed)
};

class FakeTrackerNetwork : public tr::ILibraries {
 public:
  FakeTrackerNetwork() { tr::SetTrackerLibraries(this); }
  ~FakeTrackerNetwork() override { tr::SetTrackerLibraries(nullptr); }

  // The script.
  std::map<tr::Node, FakeNode> nodes;
  // Kept apart from the map because the map iterates by id. Supporting walks this list, so a node
  // written straight into `nodes` is not found.
  std::vector<tr::Node> order;  // the order the library lists nodes in
  // Nothing in the fake raises this; a test that wants to report a change has to bump it.
  uint32_t updateId = 1;
  // Indexed in the order of the Load methods below: device network, tracking, environment
  // selector, configurable environment, hardware extension.
  bool missing[5] = {false, false, false, false, false};
  bool networkFails = false;

  // What came back.
  std::vector<std::string> started;  // "tracking 21", "hardware 20", "environment 1"
  int pinsRun = 0;

  // Adding an id twice replaces the node but lists the id twice, so use each id once.
  void Add(tr::Node id, FakeNode node) {
    nodes[id] = node;
    order.push_back(id);
  }

  class Network : public tr::INetwork {
   public:
    explicit Network(FakeTrackerNetwork& owner) : m(owner) {}
    uint32_t GetUpdateId() override { return m.updateId; }
    std::string GetStringProperty(tr::Node node, const std::string& key) override {
      auto it = m.nodes.find(node);
      if (it == m.nodes.end() || it->second.gone || it->second.unreadable)
        throw tr::TrackerError("no such node property");
      if (key == "sys/HardwareName") return it->second.hardwareName;
      if (key == "Tag") return it->second.tag;
      throw tr::TrackerError("unknown property");
    }
    tr::Node GetParent(tr::Node node) override {
      auto it = m.nodes.find(node);
      // Unlike the other node queries this one does not throw: an unknown node has parent 0, the
      // same as a node without a parent.
      return it == m.nodes.end() ? 0 : it->second.parent;
    }
    int GetNodeStatus(tr::Node node) override {
      auto it = m.nodes.find(node);
      if (it == m.nodes.end() || it->second.gone) throw tr::TrackerError("node is gone");
      return it->second.status;
    }
    FakeTrackerNetwork& m;
  };

  class TrackingTask : public tr::ITrackingTask {
   public:
    TrackingTask(FakeTrackerNetwork& owner, tr::Node node) : m(owner), node(node) {}
    // A test can end a single task through `finished` while its node stays present. The lookup by
    // operator[] would create a default node for an unknown id, so tasks belong only on nodes that
    // were added.
    bool IsFinished() override { return finished || m.nodes[node].gone; }
    tr::TrackingState GetExtrapolatedState(const tr::Placement&, float lookAhead) override {
      if (m.nodes[node].gone) throw tr::TrackerError("the tracker went away");
      // Stored after the check, so a call that throws leaves the previous value.
      lastLookAhead = lookAhead;
      return m.nodes[node].state;
    }
    FakeTrackerNetwork& m;
    tr::Node node;
    bool finished = false;
    float lastLookAhead = 0.0f;
  };

  class Pins : public tr::IInputPins {
   public:
    Pins(FakeTrackerNetwork& owner, tr::Node node) : m(owner), node(node) {}
    int ReadButtonPin() override {
      if (m.nodes[node].gone) throw tr::TrackerError("the stylus went away");
      return m.nodes[node].pin;
    }
    FakeTrackerNetwork& m;
    tr::Node node;
  };

  class HardwareTask : public tr::IHardwareTask {
   public:
    HardwareTask(FakeTrackerNetwork& owner, tr::Node node) : m(owner), node(node) {}
    bool IsFinished() override { return m.nodes[node].gone; }
    std::shared_ptr<tr::IInputPins> GetInputInterface(int) override {
      // Each call makes a new object, but all of them read the node's current pin, so a test can
      // press the button after the interface was fetched.
      return std::make_shared<Pins>(m, node);
    }
    void Run() override { ++m.pinsRun; }
    FakeTrackerNetwork& m;
    tr::Node node;
  };

  class EnvironmentTask : public tr::IEnvironmentTask {
   public:
    // This task never ends and offers a single text at index 0, so environment selection finishes
    // at the first look.
    bool IsFinished() override { return false; }
    int GetIndex() override { return 0; }
    std::string GetEnvironmentText(int) override { return "scripted floor"; }
  };

  // Kind 0 selects tracking nodes, 1 environment nodes and 2 hardware nodes. Nodes that are gone
  // are skipped and the result keeps the scripted order.
  static std::vector<tr::Node> Supporting(FakeTrackerNetwork& m, int kind) {
    std::vector<tr::Node> out;
    for (tr::Node id : m.order) {
      const FakeNode& n = m.nodes[id];
      if (n.gone) continue;
      if ((kind == 0 && n.tracking) || (kind == 1 && n.environment) || (kind == 2 && n.hardware))
        out.push_back(id);
    }
    return out;
  }

  // Serves two interfaces: the single FindSupportedNodes overrides both bases, while the StartTask
  // overloads differ by their parameters. `kind` only affects which nodes are listed, not which
  // task is started.
  class Constructors : public tr::ITrackingConstructor, public tr::IEnvironmentConstructor {
   public:
    Constructors(FakeTrackerNetwork& owner, int kind) : m(owner), kind(kind) {}
    std::vector<tr::Node> FindSupportedNodes(tr::INetwork&) override { return Supporting(m, kind); }
    std::shared_ptr<tr::ITrackingTask> StartTask(tr::INetwork&, tr::Node node,
                                                 std::shared_ptr<tr::IEnvironment>) override {
      // The status stays at 1 after the task finishes; a test that wants the node idle again has
      // to reset it.
      m.nodes[node].status = 1;
      m.started.push_back("tracking " + std::to_string(node));
      auto task = std::make_shared<TrackingTask>(m, node);
      // Held weakly so that the fake does not prolong the task's life; a test can see whether the
      // back end let go of it. Restarting on the same node replaces the entry.
      m.trackingTasks[node] = task;
      return task;
    }
    std::shared_ptr<tr::IEnvironmentTask> StartTask(tr::INetwork&, tr::Node node) override {
      m.started.push_back("environment " + std::to_string(node));
      return std::make_shared<EnvironmentTask>();
    }
    FakeTrackerNetwork& m;
    int kind;
  };
  class HardwareConstructor : public tr::IHardwareConstructor {
   public:
    explicit HardwareConstructor(FakeTrackerNetwork& owner) : m(owner) {}
    std::vector<tr::Node> FindSupportedNodes(tr::INetwork&) override { return Supporting(m, 2); }
    FakeTrackerNetwork& m;
    std::shared_ptr<tr::IHardwareTask> StartTask(tr::INetwork&, tr::Node node) override {
      m.nodes[node].status = 1;
      m.started.push_back("hardware " + std::to_string(node));
      return std::make_shared<HardwareTask>(m, node);
    }
  };

  // One class covers all five libraries. Every Load call makes a new instance, and they share
  // their state through the fake.
  class Libraries : public tr::IDeviceNetworkLibrary,
                    public tr::ITrackingLibrary,
                    public tr::IEnvironmentSelectorLibrary,
                    public tr::IConfigurableEnvironmentLibrary,
                    public tr::IHardwareExtensionLibrary {
   public:
    explicit Libraries(FakeTrackerNetwork& owner) : m(owner) {}
    std::shared_ptr<tr::INetwork> CreateNetwork(int32_t vendor, uint16_t product) override {
      // Recorded before the failure check, so the requested ids can be checked even when no
      // network is created.
      m.usb = {vendor, product};
      if (m.networkFails) return nullptr;
      return std::make_shared<Network>(m);
    }
    std::shared_ptr<tr::ITrackingConstructor> CreateTrackingConstructor() override {
      return std::make_shared<Constructors>(m, 0);
    }
    std::shared_ptr<tr::IEnvironment> CreateEnvironment(const std::string& text) override {
      m.environmentText = text;
      return std::make_shared<tr::IEnvironment>();
    }
    std::shared_ptr<tr::IEnvironmentConstructor> CreateEnvironmentConstructor() override {
      return std::make_shared<Constructors>(m, 1);
    }
    std::shared_ptr<tr::IHardwareConstructor> CreateHardwareConstructor() override {
      return std::make_shared<HardwareConstructor>(m);
    }
    FakeTrackerNetwork& m;
  };

  std::shared_ptr<tr::IDeviceNetworkLibrary> LoadDeviceNetwork() override {
    return missing[0] ? nullptr : std::make_shared<Libraries>(*this);
  }
  std::shared_ptr<tr::ITrackingLibrary> LoadTracking() override {
    return missing[1] ? nullptr : std::make_shared<Libraries>(*this);
  }
  std::shared_ptr<tr::IEnvironmentSelectorLibrary> LoadEnvironmentSelector() override {
    return missing[2] ? nullptr : std::make_shared<Libraries>(*this);
  }
  std::shared_ptr<tr::IConfigurableEnvironmentLibrary> LoadConfigurableEnvironment() override {
    return missing[3] ? nullptr : std::make_shared<Libraries>(*this);
  }
  std::shared_ptr<tr::IHardwareExtensionLibrary> LoadHardwareExtension() override {
    return missing[4] ? nullptr : std::make_shared<Libraries>(*this);
  }

  std::map<tr::Node, std::weak_ptr<TrackingTask>> trackingTasks;
  std::pair<int32_t, uint16_t> usb{0, 0};
  std::string environmentText;
};

}  // namespace VRTest
