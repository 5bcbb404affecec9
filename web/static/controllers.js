// The dashboard's browser controllers, loaded by the layout as a module with the program version in its
// query. Stimulus is asked for beside this file with the same query, so one version's files stay together.
const stimulus = new URL(`stimulus.min.js${new URL(import.meta.url).search}`, import.meta.url);
const { Application, Controller } = await import(stimulus);

const basePath = () => document.querySelector('meta[name="base-path"]')?.content ?? "";
const renderStream = (text) => window.Turbo.renderStreamMessage(text);

// The server writes UTC as "YYYY-MM-DD HH:MM:SS"; a text with a zone is read as it is.
function parseServerTime(text) {
  if (!text) return null;
  const date = new Date(/[Z+]/.test(text) ? text : text.replace(" ", "T") + "Z");
  return Number.isNaN(date.getTime()) ? null : date;
}

// Calls `tick` every `interval` ms while the document is visible, and at once when it is shown again.
class VisibleInterval {
  constructor(tick, interval, { immediate }) {
    this.tick = tick;
    this.interval = interval;
    this.immediate = immediate;
    this.onVisibility = () => {
      if (document.hidden) return this.pause();
      this.tick();
      this.resume();
    };
  }
  start() {
    document.addEventListener("visibilitychange", this.onVisibility);
    if (document.hidden) return;
    if (this.immediate) this.tick();
    this.resume();
  }
  resume() {
    this.pause();
    this.timer = setInterval(this.tick, this.interval);
  }
  pause() {
    clearInterval(this.timer);
    this.timer = null;
  }
  stop() {
    this.pause();
    document.removeEventListener("visibilitychange", this.onVisibility);
  }
}

class ReloadController extends Controller {
  static values = { interval: { type: Number, default: 5000 } };
  static targets = ["frame"];
  connect() {
    this.timer = new VisibleInterval(() => this.refresh(), this.intervalValue, { immediate: false });
    this.timer.start();
  }
  disconnect() {
    this.timer.stop();
  }
  refresh() {
    if (this.hasFrameTarget) this.frameTarget.reload();
  }
}

const SEGMENT_COLOURS = [
  "rgba(59, 130, 246, 0.8)", "rgba(16, 185, 129, 0.8)", "rgba(245, 158, 11, 0.8)", "rgba(239, 68, 68, 0.8)",
  "rgba(139, 92, 246, 0.8)", "rgba(236, 72, 153, 0.8)", "rgba(75, 85, 99, 0.8)",
];

const jobsProcessedChart = (labels, values) => ({
  type: "line",
  data: {
    labels,
    datasets: [{
      label: "Jobs Processed", data: values, backgroundColor: "rgba(59, 130, 246, 0.1)",
      borderColor: "rgba(59, 130, 246, 1)", borderWidth: 2, tension: 0.4, fill: true,
    }],
  },
  options: {
    responsive: true,
    maintainAspectRatio: false,
    scales: { y: { beginAtZero: true, ticks: { precision: 0 } }, x: { ticks: { minRotation: 45, maxRotation: 45 } } },
    plugins: { legend: { display: true, position: "top" }, tooltip: { mode: "index", intersect: false } },
    interaction: { mode: "nearest", axis: "x", intersect: false },
    animation: { duration: 1000 },
    layout: { padding: 10 },
  },
});

// A segment's label, its value and its share of the total ("Mailer: 30 (60%)").
const shareLabel = (item) => {
  const total = item.dataset.data.reduce((sum, value) => sum + value, 0);
  const share = total ? Math.round((item.parsed / total) * 100) : 0;
  return `${item.label}: ${item.parsed} (${share}%)`;
};

const jobTypesChart = (labels, values) => ({
  type: "doughnut",
  data: { labels, datasets: [{ data: values, backgroundColor: SEGMENT_COLOURS, borderWidth: 1 }] },
  options: {
    responsive: true,
    maintainAspectRatio: false,
    cutout: "60%",
    plugins: {
      legend: { position: "right", labels: { boxWidth: 12, padding: 15 } },
      tooltip: { callbacks: { label: shareLabel } },
    },
    animation: { animateRotate: true, animateScale: true, duration: 1000 },
  },
});

// Each chart's canvas, the attributes holding its labels and values (JSON arrays), and its settings.
const CHARTS = [
  ["jobsProcessedChart", "data-time-labels", "data-jobs-processed-data", jobsProcessedChart],
  ["jobTypesChart", "data-job-types-labels", "data-job-types-data", jobTypesChart],
];

class ChartsController extends Controller {
  connect() {
    this.charts = [];
    this.onResize = () => {
      clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => this.draw(), 250);
    };
    window.addEventListener("resize", this.onResize);
    this.draw();
  }
  disconnect() {
    clearTimeout(this.resizeTimer);
    window.removeEventListener("resize", this.onResize);
    this.destroy();
  }
  destroy() {
    this.charts.forEach((chart) => chart.destroy());
    this.charts = [];
  }
  // A canvas without both attributes stays empty.
  draw() {
    this.destroy();
    for (const [id, labelsAttribute, valuesAttribute, settings] of CHARTS) {
      const canvas = document.getElementById(id);
      if (!canvas || !canvas.hasAttribute(labelsAttribute) || !canvas.hasAttribute(valuesAttribute)) continue;
      window.Chart.getChart(canvas)?.destroy();
      const labels = JSON.parse(canvas.getAttribute(labelsAttribute));
      const values = JSON.parse(canvas.getAttribute(valuesAttribute));
      this.charts.push(new window.Chart(canvas, settings(labels, values)));
    }
  }
}

class LocaltimeController extends Controller {
  static values = { datetime: String };
  connect() {
    const date = parseServerTime(this.datetimeValue);
    if (!date) return;
    this.element.textContent = date.toLocaleString();
    this.element.title = `${this.datetimeValue} UTC`;
  }
}

const AGE_UNITS = [[60, 1, "s"], [3600, 60, "m"], [86400, 3600, "h"], [604800, 86400, "d"]];

class TimeagoController extends Controller {
  static values = { datetime: String, interval: { type: Number, default: 1000 } };
  connect() {
    this.update();
    this.timer = setInterval(() => this.update(), this.intervalValue);
  }
  disconnect() {
    clearInterval(this.timer);
  }
  update() {
    const date = parseServerTime(this.datetimeValue);
    if (!date) return;
    const elapsed = Math.floor((Date.now() - date.getTime()) / 1000);
    const ahead = elapsed < 0;
    const seconds = Math.abs(elapsed);
    const unit = AGE_UNITS.find(([below]) => seconds < below);
    if (!unit) this.element.textContent = date.toLocaleDateString();
    else {
      const amount = `${Math.floor(seconds / unit[1])}${unit[2]}`;
      this.element.textContent = ahead ? `in ${amount}` : `${amount} ago`;
    }
    this.element.title = date.toLocaleString();
    if (this.wasAhead && !ahead) this.dispatch("due");
    this.wasAhead = ahead;
  }
}

class RecurringTimesController extends Controller {
  static values = { interval: { type: Number, default: 5000 } };
  connect() {
    this.timer = new VisibleInterval(() => this.refresh(), this.intervalValue, { immediate: true });
    this.onDue = () => {
      if (this.dueTimer) return;
      this.dueTimer = setTimeout(() => {
        this.dueTimer = null;
        this.refresh();
      }, 3000);
    };
    this.element.addEventListener("timeago:due", this.onDue);
    this.timer.start();
  }
  disconnect() {
    this.timer.stop();
    clearTimeout(this.dueTimer);
    this.dueTimer = null;
    this.element.removeEventListener("timeago:due", this.onDue);
    this.inFlight?.abort();
  }
  async refresh() {
    this.inFlight?.abort();
    const inFlight = (this.inFlight = new AbortController());
    try {
      const response = await fetch(`${basePath()}/recurring-jobs/schedule`, {
        signal: inFlight.signal,
        headers: { Accept: "text/vnd.turbo-stream.html" },
      });
      if (response.ok) renderStream(await response.text());
    } catch (error) {
      if (error.name !== "AbortError") console.error("Failed to refresh recurring job times:", error);
    }
  }
}

// Each select target and the query parameter it sets; a placeholder value is no filter.
const FILTER_PARAMETERS = [
  ["classSelect", "class_name", true], ["queueSelect", "queue_name", true],
  ["statusSelect", "status", true], ["hoursSelect", "hours", false],
];

class FilterController extends Controller {
  static targets = ["classSelect", "queueSelect", "statusSelect", "hoursSelect"];
  connect() {
    const query = new URLSearchParams(window.location.search);
    // A parameter that is absent leaves the page's own choice; one that names no option selects none.
    for (const [target, parameter] of this.presentSelects()) {
      if (query.has(parameter)) this[`${target}Target`].value = query.get(parameter);
    }
  }
  apply() {
    const query = new URLSearchParams(window.location.search);
    query.delete("page");
    for (const [target, parameter, hasPlaceholder] of this.presentSelects()) {
      const value = this[`${target}Target`].value;
      if (!value || (hasPlaceholder && value.startsWith("Filter by"))) query.delete(parameter);
      else query.set(parameter, value);
    }
    this.load(query.toString());
  }
  clear() {
    this.load("");
  }
  load(query) {
    window.location.assign(window.location.pathname + (query ? `?${query}` : ""));
  }
  presentSelects() {
    return FILTER_PARAMETERS.filter(([target]) => this[`has${target[0].toUpperCase()}${target.slice(1)}Target`]);
  }
}

class NavController extends Controller {
  static values = { activeClass: { type: String, default: "border-b-2 border-black" } };
  static targets = ["navItem", "navSelect"];
  connect() {
    this.markActive(this.activeHref(window.location.pathname));
  }
  navigate(event) {
    event.preventDefault();
    this.go(event.currentTarget.getAttribute("href"));
  }
  navigateSelect(event) {
    if (event.target.value) this.go(event.target.value);
  }
  // Turbo loads the page into the content frame and records it in the history.
  go(href) {
    this.markActive(href);
    window.Turbo.visit(href, { frame: "content", action: "advance" });
  }
  activeHref(path) {
    const hrefs = this.navItemTargets.map((item) => item.getAttribute("href"));
    if (hrefs.includes(path)) return path;
    const within = hrefs.filter((href) => href !== "/" && path.startsWith(`${href}/`));
    return within.reduce((longest, href) => (longest && longest.length >= href.length ? longest : href), null);
  }
  markActive(href) {
    const classes = this.activeClassValue.split(/\s+/).filter(Boolean);
    for (const item of this.navItemTargets) {
      if (item.getAttribute("href") === href) item.classList.add(...classes);
      else item.classList.remove(...classes);
    }
    if (!this.hasNavSelectTarget) return;
    const option = [...this.navSelectTarget.options].find((o) => href && o.value === href);
    (option ?? this.navSelectTarget.querySelector("[data-nav-fallback]")).selected = true;
  }
}

// Live counters: an event stream, or polling when the server has none.
class StatsStreamController extends Controller {
  static values = { interval: { type: Number, default: 5000 } };
  connect() {
    this.polling = false;
    this.onVisibility = () => (document.hidden ? this.pause() : this.resume());
    document.addEventListener("visibilitychange", this.onVisibility);
    if (!document.hidden) this.resume();
  }
  disconnect() {
    this.pause();
    document.removeEventListener("visibilitychange", this.onVisibility);
  }
  resume() {
    this.fetchStats("snapshot");
    if (this.polling) this.startPolling();
    else this.openStream();
  }
  pause() {
    this.source?.close();
    this.source = null;
    clearInterval(this.pollTimer);
    this.pollTimer = null;
  }
  openStream() {
    if (this.source) return;
    const source = (this.source = new EventSource(`${basePath()}/events`));
    let received = false;
    source.onmessage = (event) => {
      received = true;
      renderStream(event.data);
    };
    // An error after a message is left to the event source, which reconnects by itself.
    source.onerror = () => {
      if (received) return;
      source.close();
      this.source = null;
      this.polling = true;
      this.fetchStats("snapshot");
      this.startPolling();
    };
  }
  startPolling() {
    clearInterval(this.pollTimer);
    this.pollTimer = setInterval(() => this.fetchStats("polling"), this.intervalValue);
  }
  async fetchStats(kind) {
    try {
      const response = await fetch(`${basePath()}/stats`, { headers: { Accept: "text/vnd.turbo-stream.html" } });
      if (response.ok) renderStream(await response.text());
    } catch (error) {
      console.debug(`[stats-stream] ${kind} error:`, error);
    }
  }
}

// A page that brings no content frame of its own is shown as a whole page.
document.addEventListener("turbo:frame-missing", (event) => {
  if (event.target.id !== "content") return;
  event.preventDefault();
  event.detail.visit(event.detail.response);
});

const application = Application.start();
window.Stimulus = application;
application.register("reload", ReloadController);
application.register("charts", ChartsController);
application.register("localtime", LocaltimeController);
application.register("timeago", TimeagoController);
application.register("recurring-times", RecurringTimesController);
application.register("filter", FilterController);
application.register("nav", NavController);
application.register("stats-stream", StatsStreamController);
