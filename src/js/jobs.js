// The page's record of the backend's long jobs (scan now; ingest, publish and update to come):
// which jobs run, which were asked to stop, the last progress event of each, and the one job of
// each kind that the kind's panel follows. Pure: no DOM, no bridge, so the node tests drive it
// with plain payloads. progress.js draws a kind's strips and panel from this record.
//
// A job kind is one object, usually beside the feature's other pure logic (scan-logic.js):
//   name       'scan'; also the class the strip and panel carry ('scan-strip', 'scan-panel')
//   event      the backend's progress event, 'scan-progress'
//   keyOf(p)   the job an event belongs to (the scan's source id); absent keys are ignored
//   phaseOf(p) the panel's phase from an event, for kinds whose panel changes shape with it
//   itemOf(p)  the line an event adds to the panel's log (the file being worked on), or none
//   initialReport()  the panel's report from the start until the first event
//   strip(p, cancelling)  {indeterminate, percent, label} of a job's strip (p: its last event)
//   panel(view)  the panel's heading, bar, statistics and log texts (progress.js, jobPanel)
//   texts      the fixed tooltips and words of the strip and panel, and the data-action names
//              of its buttons (progress.js)
//
// A new kind of job on the page: its kind object; jobs.start/jobs.end around the command that
// runs it (jobs.markCancelling when its stop is asked for); its event subscribed in main.js to
// a handler that calls showJobProgress (progress.js); jobStrip/jobPanel where it shows, and its
// action names in the actions table of the view that shows them. scan.js is the example.
//
// Every job of a kind is known by its key. A kind's panel follows one of them (the tracked job):
// its report, phase and log are kept apart from the jobs because they outlive the job they came
// from — the panel keeps showing the log and start time of an earlier job until a new one
// starts, and the last report until the next event.

const DEFAULT_PHASE = 'processing';

export const LOG_LIMIT = 30;

function freshPanel() {
  return { key: null, report: null, phase: DEFAULT_PHASE, log: [], startMs: 0 };
}

export class JobStore {
  /** @param {() => number} now the clock, in milliseconds */
  constructor(now = Date.now) {
    this.now = now;
    this.jobs = new Map(); // kind name → Map(key → {progress, cancelling}), in start order
    this.panels = new Map(); // kind name → the tracked job's panel record
    this.results = new Map(); // kind name → Map(key → the final report of its last ended job)
  }

  #jobsOf(kind) {
    let jobs = this.jobs.get(kind.name);
    if (!jobs) {
      jobs = new Map();
      this.jobs.set(kind.name, jobs);
    }
    return jobs;
  }

  /** The panel record of a kind: {key, report, phase, log, startMs}; key null when none is followed. */
  panel(kind) {
    let panel = this.panels.get(kind.name);
    if (!panel) {
      panel = freshPanel();
      this.panels.set(kind.name, panel);
    }
    return panel;
  }

  /**
   * Records a started job and makes its panel follow it with a fresh report, log and start
   * time. Answers false, changing nothing, while a job of that key runs.
   */
  start(kind, key) {
    const jobs = this.#jobsOf(kind);
    if (jobs.has(key)) return false;
    jobs.set(key, { progress: undefined, cancelling: false });
    const panel = this.panel(kind);
    panel.key = key;
    panel.report = kind.initialReport ? kind.initialReport() : null;
    panel.phase = DEFAULT_PHASE;
    panel.log = [];
    panel.startMs = this.now();
    return true;
  }

  isRunning(kind, key) {
    return this.#jobsOf(kind).has(key);
  }

  isCancelling(kind, key) {
    return this.#jobsOf(kind).get(key)?.cancelling === true;
  }

  /** The keys of the running jobs of a kind, in start order. */
  running(kind) {
    return [...this.#jobsOf(kind).keys()];
  }

  /** The last progress event of a running job (undefined before its first). */
  lastProgress(kind, key) {
    return this.#jobsOf(kind).get(key)?.progress;
  }

  /** Marks a running job as asked to stop, until it ends. Answers false when it does not run. */
  markCancelling(kind, key) {
    const job = this.#jobsOf(kind).get(key);
    if (!job) return false;
    job.cancelling = true;
    return true;
  }

  /** Makes the kind's panel follow another job; its report changes with that job's next event. */
  track(kind, key) {
    this.panel(kind).key = key;
  }

  /** Whether the panel of a kind follows this running job. */
  isTracked(kind, key) {
    return this.isRunning(kind, key) && this.panel(kind).key === key;
  }

  /**
   * Forgets an ended job (answered or failed). The panel stops following it; a final report,
   * when given, becomes the panel's report and the key's last result.
   */
  end(kind, key, finalReport = null) {
    this.#jobsOf(kind).delete(key);
    const panel = this.panel(kind);
    if (panel.key === key) panel.key = null;
    if (!finalReport) return;
    panel.report = finalReport;
    if (!this.results.has(kind.name)) this.results.set(kind.name, new Map());
    this.results.get(kind.name).set(key, finalReport);
  }

  /** The final report of the last job of this key that ended with one, in this page's life. */
  lastResult(kind, key) {
    return this.results.get(kind.name)?.get(key) ?? null;
  }

  /**
   * Takes one progress event of a kind. Answers the job's key, or null when the event belongs
   * to no running job (late events after a job ended are ignored). The job keeps the event as
   * its last progress; when the panel follows it, the event becomes the panel's report and
   * phase, and its item is added to the log unless it repeats the last line.
   */
  progress(kind, payload) {
    const key = payload == null ? undefined : kind.keyOf(payload);
    if (key === undefined || key === null) return null;
    const job = this.#jobsOf(kind).get(key);
    if (!job) return null;
    job.progress = payload;
    const panel = this.panel(kind);
    if (panel.key === key) {
      panel.report = payload;
      panel.phase = (kind.phaseOf && kind.phaseOf(payload)) || DEFAULT_PHASE;
      appendLog(panel.log, kind.itemOf ? kind.itemOf(payload) : null);
    }
    return key;
  }
}

/** Appends a line to a log unless it is empty or repeats the last line; keeps the newest 30. */
export function appendLog(log, line) {
  if (!line || log[log.length - 1] === line) return;
  log.push(line);
  while (log.length > LOG_LIMIT) log.shift();
}
