// Shared sessions: the session server this engine can host and its session
// client, so that a script can host a room or join one. Matrices are sixteen
// numbers, column after column; addresses are 32-bit numbers whose most
// significant byte is the first dotted field.
%{
#include <algorithm>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/SessionSettings.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"

namespace KorvaneSession {
inline glm::mat4 Matrix(const std::vector<float>& values) {
  glm::mat4 m(1.0f);
  if (values.size() != 16) throw std::invalid_argument("a matrix is sixteen numbers");
  std::copy(values.begin(), values.end(), &m[0][0]);
  return m;
}
inline std::vector<float> Numbers(const glm::mat4& m) { return std::vector<float>(&m[0][0], &m[0][0] + 16); }
}  // namespace KorvaneSession
%}

%template(FloatVector) std::vector<float>;

struct ServerInfo {
  uint32_t address;
  std::string accessCode;
  std::string name;
  std::string region;
  std::string procHash;
  int32_t userCount;
  double pingTime;
};
%template(ServerInfoVector) std::vector<ServerInfo>;

%feature("flatnested");
class MultiplayerServer {
 public:
  struct ClientInfo {
    uint32_t ip;
    uint32_t port;
    int32_t loss;
    std::string name;
  };
  void Stop();
  bool IsRunning() const;
  std::string GetServerName() const;
  std::string GetAccessCode() const;
  void SetAccessCode(const std::string& code);
  void SetUpdateSecretary(bool on);
 private:
  MultiplayerServer();
};
%feature("flatnested", "");
%template(ClientInfoVector) std::vector<MultiplayerServer::ClientInfo>;

%extend MultiplayerServer {
  // Hosts under `name` (the account's name when empty) on the ports the
  // session settings name now.
  void Run(const std::string& name = "") {
    $self->SetEndpoints(ReadSessionSettings().endpoints);
    if (name.empty())
      $self->Run();
    else
      $self->Run(name);
  }
  // One entry per participant, in the order of their addresses and ports.
  std::vector<MultiplayerServer::ClientInfo> GetClientInfo() { return $self->GetClientInfo(); }
}

%catches(std::invalid_argument) MultiplayerClient::UpdateHeadTransform;
class MultiplayerClient {
 public:
  enum State { Offline = 0, Initialised = 1, Connected = 2, Recording = 3, Paused = 4 };
  void Connect(const ServerInfo& server, const std::string& accessCode);
  void Disconnect();
  void DiscoverLocalServers();
  std::vector<ServerInfo> GetLocalServerList() const;
  void Update(float dt);
  int GetState() const;
  int32_t GetUserId() const;
  uint32_t GetClientSlots() const;
  void UpdateSkyboxID(int32_t id);
  void UpdateUserName(const std::string& name);
 private:
  MultiplayerClient(StateSync::WorldState* worldState);
};

%extend MultiplayerClient {
  // Opens the client's sockets on the ports the session settings name now.
  void Init() {
    ApplySessionSettings(ReadSessionSettings(), *$self);
    $self->Init();
  }
  void UpdateHeadTransform(const std::vector<float>& matrix) {
    $self->UpdateHeadTransform(KorvaneSession::Matrix(matrix));
  }
  // Counting points as (x, y, z, colour) rows flattened; their IDs count
  // from 1.
  void UpdateCountingPoints(const std::vector<float>& rows) {
    std::vector<SB::Records::ColorPoint> points;
    for (size_t i = 0; i + 4 <= rows.size(); i += 4) {
      SB::Records::ColorPoint p;
      p.position = glm::vec3(rows[i], rows[i + 1], rows[i + 2]);
      p.color = int32_t(rows[i + 3]);
      p.uniqueID = int32_t(points.size() + 1);
      points.push_back(p);
    }
    $self->UpdateCountingPoints(points);
  }
  // What the server last sent: a user's head transform, the skybox and the
  // number of counting points.
  std::vector<float> GetSeenHeadTransform(int user) const {
    if (user < 0 || user >= 32) return {};
    return KorvaneSession::Numbers($self->GetServerWorldState().GetRecordValue<glm::mat4>(
        StateSync::RecordOffset::HeadTransform + 64 * size_t(user)));
  }
  int GetSeenSkyboxID() const { return $self->GetServerWorldState().GetSharedSkyboxID(); }
  int GetSeenCountingPointCount() const {
    std::vector<SB::Records::ColorPoint> points;
    $self->GetServerWorldState().GetSection(7, points);
    return int(points.size());
  }
}

%extend Core {
  MultiplayerClient* GetMultiplayerClient() const { return $self->GetMultiplayerClient(); }
  // The session server this engine hosts.
  MultiplayerServer* GetLocalServer() const { return $self->GetLocalServer(); }
}
