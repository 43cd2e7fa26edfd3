/*
 * Builds a page of rating questions and posts the answers to the class dashboard. Build must load
 * the page before SetQuestions can fill it with clones of a template block. Submit reads the
 * selections back from those blocks, pairs them by position with the stored questions and queues
 * one request. The submit callback then runs without waiting for the reply, and a failed delivery
 * is reported later through a main-thread task.
 */
#include "MenuStates/SurveyMenuState.h"

#include <cctype>
#include <memory>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "MenuStates/MenuStateMachine.h"
#include "Online/UrlConnection.h"
#include "Online/UrlRequest.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "TaskManager/TaskManager.h"

namespace {

bool IsHttps(const std::string& url) {
  static const std::string kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  // The cast matters because std::tolower is undefined for negative char values.
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

// Said on the engine thread, whichever thread learnt of the failure.
void SurveyNotSent(Core* core) {
  if (!core) return;
  auto* say = new std::function<void()>([core] {
    // The display is looked up when the task runs, not when it is queued, so it may have come or
    // gone in between.
    if (HUD* hud = core->GetHUD()) hud->ShowMessage(SurveyMenuState::kNotSentMessage, 2500);
  });
  TaskManager::GetInstance()->AddMainThreadTask(say);
}

}  // namespace

SurveyMenuState::SurveyMenuState(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {
  // Loaded once and kept outside the page; SetQuestions clones it for each question and the
  // destructor deletes it.
  m_questionTemplate = GUILoader::GetInstance().LoadDOC("SurveyQuestionTemplate.xml");
}

SurveyMenuState::~SurveyMenuState() { delete m_questionTemplate; }

void SurveyMenuState::Build() {
  ListenForActions();
  m_root = GUILoader::GetInstance().LoadDOC("SurveyMenu.xml");
  m_actions.Add("submit_action", [this](const SB::BasicEvents::GUIAction&) { Submit(); });
}

void SurveyMenuState::SetQuestions(const std::vector<std::string>& questions,
                                   const std::string& prompt) {
  if (!m_root) return;
  m_questions = questions;
  m_prompt = prompt;
  // The author's texts are shown as typed, never as markup.
  if (auto* label = dynamic_cast<Label*>(m_root->FindChild("PromptLabel")))
    label->SetText(SB::Text::EscapeMarkup(prompt));
  GUIWidget* list = m_root->FindChild("Questions");
  if (!list || !m_questionTemplate) return;
  // Clearing the old blocks lets a second call replace the questions instead of adding to them.
  list->DeleteChildren();
  // Counting starts at 1 because i also names the action. Blocks sit 100 apart from 200 on:
  // question 1 at 200, question 3 at 400.
  for (size_t i = 1; i <= questions.size(); ++i) {
    GUIWidget* block = m_questionTemplate->Clone();
    if (GUIWidget* question = block->FindChild("Question"))
      question->SetAnchorValue(4, 2, static_cast<float>(i - 1) * 100.0f + 200.0f);
    if (auto* label = dynamic_cast<Label*>(block->FindChild("Label")))
      label->SetText(SB::Text::EscapeMarkup(questions[i - 1]));
    if (auto* scale = dynamic_cast<RadioButton*>(block->FindChild("RadioButton"))) {
      // The action first: the options take it when they are made.
      scale->SetAction("radio_button_" + std::to_string(i));
      scale->SetItems(glm::ivec2(1, 5), -1, std::vector<std::string>(5),
                      glm::vec4(-1.0f, -1.0f, -1.0f, -1.0f));
    }
    list->AddChild(block);
  }
  if (GetEventManager()) m_root->RegisterListeners(GetEventManager(), 1);
}

std::string SurveyMenuState::SurveyBody(const std::string& narrationName,
                                        const std::string& classID,
                                        const std::vector<std::pair<std::string, int>>& responses) {
  Json::Value record(Json::objectValue);
  record["narrationName"] = narrationName;
  record["classID"] = classID;
  Json::Value answers(Json::objectValue);
  // A label given twice keeps the later block's answer.
  for (const auto& [label, option] : responses) answers[label] = std::to_string(option);
  record["responses"] = answers;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, record) + "\n";
}

void SurveyMenuState::Submit() {
  if (!m_root) return;
  Core* core = GetCore();
  std::vector<std::pair<std::string, int>> responses;
  bool complete = true;
  if (GUIWidget* list = m_root->FindChild("Questions"))
    for (GUIWidget* block : list->GetChildren()) {
      auto* scale = dynamic_cast<RadioButton*>(block->FindChild("RadioButton"));
      // A block without a scale counts as unanswered, like one with no selection.
      const int selected = scale ? scale->GetSelectedIndex() : -1;
      if (selected < 0) {
        complete = false;
        break;
      }
      // The label shows the escaped text; the record carries the question
      // as the author wrote it.
      const size_t k = responses.size();
      responses.emplace_back(k < m_questions.size() ? m_questions[k] : std::string(),
                             selected + 1);
    }
  // Returns before the submit callback, so the page stays open and can be submitted again.
  if (!complete) {
    if (HUD* hud = core ? core->GetHUD() : nullptr) hud->ShowMessage(kIncompleteMessage, 2500);
    return;
  }
  const PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
  const std::string narrationName =
      presentations ? presentations->GetCurrentPresentation().title : std::string();
  std::string classID;
  const VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  // With auto-binding on, the ID comes from the signed-in user alone: if there is no authenticator
  // it stays empty and the concierge is not asked.
  if (selector && selector->GetAutoBindSteamVR()) {
    if (const UserAuthenticator* user = core->GetUserAuthenticator()) classID = user->GetAdminID();
  } else if (const CloudXRConcierge* concierge = core ? core->GetCloudXRConcierge() : nullptr) {
    classID = concierge->GetHardwareClassCode();
  }
  const std::string url = CloudXRConcierge::GetDashboardAddress() + "/recordSurveyResponse/";
  if (!IsHttps(url)) {
    // The class code and the dashboard's secret travel with the record:
    // never over a connection that is not encrypted.
    Print(LOG_WARNING, "Survey: the answers are not sent: the dashboard address %s is not https",
          WebUtils::UrlForLog(url).c_str());
    SurveyNotSent(core);
  } else {
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::POST);
    request.SetUrl(url);
    request.AddHeader("vlg-client-secret",
                      ConfigManager::GetStringVariable("dashboardClientSecret"));
    request.AddHeader("Content-Type", "application/json");
    request.SetData(SurveyBody(narrationName, classID, responses));
    request.SetTimeout(kTimeoutSeconds);
    request.SetDeadline(kDeadlineSeconds);
    request.SetMaxBodySize(64 * 1024);
    const std::string logged = WebUtils::UrlForLog(url);
    // Captures the core and a copy of the address but not this, because the page may be gone when
    // the reply arrives.
    request.SetCallback([core, logged](WebUtils::UrlResponsePtr response) {
      // No response at all counts as code 0, which falls outside 200 to 299 and so is reported as
      // a failure.
      const int code = response ? response->GetStatusCode() : 0;
      if (response && !response->HasFailed() && code >= 200 && code < 300) return;
      // The transport's own text is preferred; a plain 404 is logged as "the answer 404".
      const std::string why = response && response->HasFailed() && !response->GetFailureText().empty()
                                  ? response->GetFailureText()
                                  : "the answer " + std::to_string(code);
      Print(LOG_WARNING, "Survey: the answers could not be sent to %s: %s", logged.c_str(),
            why.c_str());
      SurveyNotSent(core);
    });
    WebUtils::Service::GetInstance().AddRequest(request);
  }
  // Reached whether the request was queued or the address was refused.
  if (m_submitCallback) {
    // The callback may pop and destroy this page and m_submitCallback with it, so a local copy is
    // run and no member is touched afterwards.
    const std::function<void()> callback = m_submitCallback;
    callback();
  }
}
