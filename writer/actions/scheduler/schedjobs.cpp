/*
 * Keeps two parallel lists: jobs_ owns each job object and Scheduler holds one schedule per job,
 * so index i means the same job in both and every add or delete must touch both at the same index.
 * AppendJob is the only place they grow. It gives the schedule a plain pointer to its job and a
 * callback into FireJob, which hands the job an empty line. LoadFromXml builds jobs from the
 * settings and SaveToXml writes them back, numbered by their current position. SetSchedule and
 * RecalcAll work out next runs from the injected clock, and Tick fires whatever is due.
 */
#include "writer/actions/scheduler/schedjobs.h"

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {

TSchedJobs::TSchedJobs(const TFilterRegistry& registry, const Clock& clock)
    : registry_(registry), clock_(clock) {}

TSchedJobs::~TSchedJobs() {
  // Windows go while their jobs are whole.
  for (auto& job : jobs_) job->CloseWindow();
}

std::vector<std::string> TSchedJobs::AvailableEvents() const {
  std::vector<std::string> names;
  for (int i = 0; i < registry_.Count(); ++i)
    if (registry_.Entry(i).IsSchedulable) names.push_back(registry_.Entry(i).Name);
  return names;
}

TQuorSchedule& TSchedJobs::AppendJob(std::unique_ptr<TFilter> job) {
  // The callback captures this, so the schedule must not outlive this object; the destructor and
  // Delete keep the lists together for that reason.
  TQuorSchedule& s = Scheduler.Add([this](TQuorSchedule& sender) { FireJob(sender); });
  // Taken before the move: the pointer stays valid because moving the unique_ptr does not move the
  // job it points to.
  s.Job = job.get();
  jobs_.push_back(std::move(job));
  return s;
}

bool TSchedJobs::AddJob(std::string_view displayName) {
  std::unique_ptr<TFilter> job = registry_.CreateFilterByName(displayName);
  if (!job) return false;
  AppendJob(std::move(job));
  return true;
}

void TSchedJobs::Delete(int i) {
  if (i < 0 || i >= Count()) return;
  // The window goes first, while the job it edits still exists.
  jobs_[static_cast<size_t>(i)]->CloseWindow();
  // Same index in both lists, so later jobs and schedules still line up after both shift down by
  // one.
  Scheduler.Delete(i);
  jobs_.erase(jobs_.begin() + i);
}

void TSchedJobs::SetSchedule(int i, std::string_view text) {
  if (i < 0 || i >= Count()) return;
  Schedule(i).ScheduleFromText(text);
  // Without this the schedule would keep its old NextRun, or 0 for a new one, until the next
  // RecalcAll.
  Schedule(i).Recalc(clock_.Now());
}

void TSchedJobs::LoadFromXml(pugi::xml_node schedulerNode) {
  // The entry's element name is not checked; any element child counts as a schedule.
  for (pugi::xml_node entry = schedulerNode.first_child(); entry; entry = entry.next_sibling()) {
    if (entry.type() != pugi::node_element) continue;
    const pugi::xml_node event = xml::Child(entry, "Event");
    pugi::xml_node element = event.first_child();
    while (element && element.type() != pugi::node_element) element = element.next_sibling();
    if (!element) continue;
    // The class is chosen by the element's text, not its tag name.
    std::unique_ptr<TFilter> job = registry_.CreateFilterByName(xml::NodeText(element));
    if (!job) continue;
    job->LoadFromXml(element);
    // No Recalc here, so loaded schedules have NextRun 0 until RecalcAll. An unreadable TimeTrig
    // still keeps the job, with an invalid schedule.
    AppendJob(std::move(job)).ScheduleFromText(xml::ReadText(entry, "TimeTrig", ""));
  }
}

void TSchedJobs::SaveToXml(pugi::xml_node schedulerNode) const {
  for (int i = 0; i < Scheduler.Count(); ++i) {
    // Names come from the position now, so after a Delete the numbering closes up.
    pugi::xml_node entry = schedulerNode.append_child(("Schedule" + std::to_string(i + 1)).c_str());
    xml::AddText(entry, "TimeTrig", Scheduler.Items(i).ScheduleToText());
    pugi::xml_node event = entry.append_child("Event");
    const TFilter& job = *jobs_[static_cast<size_t>(i)];
    job.SaveToXml(event.append_child(job.ClassName().c_str()));
  }
}

void TSchedJobs::FireJob(TQuorSchedule& schedule) {
  if (!schedule.Job) return;
  TFilter& job = *schedule.Job;
  // Text, colour and blink left over from an earlier run are cleared so each run starts the same
  // way.
  job.Text.clear();
  job.ColorNo = 0;
  job.DateTime = Now();
  job.Blink = 0;
  job.Process(-1, -1, "");
}

}  // namespace quorin
