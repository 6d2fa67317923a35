// The dashboard page: one event stream from morvel-host ("hello" with the
// whole snapshot, then "reading", "state", "info" and "parameters"), a tile
// and a chart per parameter, the codes and the info screen. The stream comes
// back by itself when it drops.
"use strict";

(function () {
  const CHART_SECONDS = 300;
  const CHART_HEIGHT = 200;
  const RETRY_MS = 3000;
  // Gauges where a quantity has a natural scale.
  const GAUGE_SCALES = { "%": [0, 100], rpm: [0, 8000], mph: [0, 140], "°F": [-40, 260] };
  const STATE_WORDS = {
    connecting: "connecting",
    connected: "connected",
    silent: "the car is silent",
    "adapter-gone": "the adapter is gone",
    "wrong-network": "wrong network",
    stopped: "morvel-host stopped",
    "no-contact": "no contact with morvel-host",
  };

  const $ = (id) => document.getElementById(id);
  let parameters = [];
  let tiles = new Map(); // word -> {element, values[], ranges[], gauge}
  let charts = new Map(); // word -> {plot, data}
  let readingTimes = [];
  let drawPending = false;
  let source = null;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function number(text) {
    if (typeof text !== "string" || !/^-?\d+(\.\d+)?$/.test(text.trim())) return null;
    return Number(text);
  }

  function showState(state, detail) {
    const badge = $("state");
    if (state !== "connected") {
      readingTimes = []; // no rate while nothing is read
      $("rate").textContent = "";
    }
    badge.dataset.state = state;
    document.body.dataset.state = state; // the values shown are old ones unless connected
    badge.textContent = STATE_WORDS[state] || state;
    $("state-detail").textContent = detail || "";
  }

  function gaugeFor(field) {
    const scale = GAUGE_SCALES[field.unit];
    if (!scale) return null;
    const svgNS = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(svgNS, "svg");
    svg.setAttribute("viewBox", "0 0 100 60");
    svg.setAttribute("class", "gauge");
    svg.setAttribute("aria-hidden", "true");
    const arc = "M 10 55 A 40 40 0 0 1 90 55";
    for (const kind of ["track", "fill"]) {
      const path = document.createElementNS(svgNS, "path");
      path.setAttribute("d", arc);
      path.setAttribute("class", kind);
      path.setAttribute("fill", "none");
      path.setAttribute("stroke-width", "9");
      path.setAttribute("stroke-linecap", "round");
      path.setAttribute("pathLength", "100");
      path.setAttribute("stroke-dasharray", "100 100");
      path.setAttribute("stroke-dashoffset", kind === "fill" ? "100" : "0");
      svg.appendChild(path);
    }
    return { svg, fill: svg.lastChild, scale };
  }

  function setGauge(gauge, value) {
    if (!gauge || value === null) return;
    const [low, high] = gauge.scale;
    const share = Math.min(1, Math.max(0, (value - low) / (high - low)));
    gauge.fill.setAttribute("stroke-dashoffset", String(100 - share * 100));
  }

  function buildTiles() {
    const box = $("tiles");
    box.replaceChildren();
    tiles = new Map();
    for (const parameter of parameters) {
      const tile = element("article", "tile" + (parameter.fields.length > 1 ? " fields-many" : ""));
      tile.dataset.word = parameter.word;
      const name = element("div", "name");
      name.append(element("span", "word", parameter.word), element("span", "quantity", parameter.quantity));
      tile.append(name);
      const entry = { element: tile, values: [], ranges: [], gauge: null, note: null };
      parameter.fields.forEach((field, index) => {
        const reading = element("div", "reading");
        const gauge = parameter.fields.length === 1 ? gaugeFor(field) : null;
        if (gauge) {
          reading.append(gauge.svg);
          entry.gauge = gauge;
        }
        const column = element("div");
        const line = element("div", "field");
        if (parameter.fields.length > 1) line.append(element("span", "label", field.label));
        const value = element("span", "value", "–");
        value.dataset.field = String(index);
        line.append(value);
        if (field.unit) line.append(element("span", "unit", field.unit));
        const range = element("div", "range", "");
        reading.append(column);
        column.append(line);
        tile.append(reading, range);
        entry.values.push(value);
        entry.ranges.push({ element: range, min: null, max: null });
      });
      entry.note = element("div", "note", "");
      tile.append(entry.note);
      box.append(tile);
      tiles.set(parameter.word, entry);
    }
  }

  function showRange(range) {
    range.element.textContent = range.min === null ? "" : "min " + range.min + " · max " + range.max;
  }

  function buildCharts() {
    const box = $("charts");
    for (const chart of charts.values()) chart.plot.destroy();
    box.replaceChildren();
    charts = new Map();
    if (typeof uPlot === "undefined") return;
    const colours = ["#4fb3ff", "#f0883e", "#3fb950", "#d2a8ff", "#ff7b72", "#e3b341"];
    for (const parameter of parameters) {
      const numeric = parameter.fields.filter((field) => field.unit !== "" || parameter.fields.length === 1);
      if (numeric.length === 0) continue;
      const holder = element("div", "chart");
      holder.dataset.word = parameter.word;
      const title = element("h3", "", parameter.quantity + " ");
      title.append(element("span", "unit", parameter.word));
      holder.append(title);
      box.append(holder);
      const series = [{ label: "s" }];
      parameter.fields.forEach((field, index) => {
        series.push({
          label: field.label + (field.unit ? " (" + field.unit + ")" : ""),
          stroke: colours[index % colours.length],
          width: 2,
          spanGaps: false,
          points: { show: false },
        });
      });
      const width = chartWidth(holder);
      const axis = { stroke: "#8b98a5", grid: { stroke: "#2b3845", width: 1 }, ticks: { stroke: "#2b3845" } };
      const units = [...new Set(parameter.fields.map((field) => field.unit).filter(Boolean))].join(", ");
      const plot = new uPlot(
        {
          width,
          height: CHART_HEIGHT,
          scales: { x: { time: false }, y: { range: (plot, low, high) => uPlot.rangeNum(low, high, 0.2, true) } },
          // A label every 60 px along the time, every 24 px up the value,
          // with the range widened a fifth so that a steady value gets
          // labels above and below it.
          axes: [
            Object.assign({ label: "time (s)", space: 60 }, axis),
            Object.assign({ label: units || parameter.quantity, size: 60, space: 24 }, axis),
          ],
          series,
          legend: { show: parameter.fields.length > 1 },
          cursor: { drag: { x: false, y: false } },
        },
        [[]].concat(parameter.fields.map(() => [])),
        holder
      );
      charts.set(parameter.word, { plot, data: [[]].concat(parameter.fields.map(() => [])), holder });
    }
  }

  // The chart's width in its box; small screens get the box's own width.
  function chartWidth(holder) {
    return Math.max(200, holder.clientWidth || 460);
  }

  function addToChart(reading) {
    const chart = charts.get(reading.p);
    if (!chart) return;
    const data = chart.data;
    data[0].push(reading.t);
    for (let i = 1; i < data.length; i++) {
      data[i].push(reading.ok ? number(reading.v[i - 1]) : null);
    }
    while (data[0].length > 0 && data[0][0] < reading.t - CHART_SECONDS) {
      for (const column of data) column.shift();
    }
  }

  function drawSoon() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      for (const chart of charts.values()) chart.plot.setData(chart.data);
    });
  }

  function showReading(reading, live) {
    const tile = tiles.get(reading.p);
    if (!tile) return;
    tile.element.classList.toggle("failed", !reading.ok);
    tile.note.textContent = reading.ok ? "" : reading.note;
    if (reading.ok) {
      reading.v.forEach((text, index) => {
        if (index >= tile.values.length) return;
        tile.values[index].textContent = text === "" ? "–" : text;
        const value = number(text);
        const range = tile.ranges[index];
        if (value !== null) {
          if (range.min === null || value < Number(range.min)) range.min = text;
          if (range.max === null || value > Number(range.max)) range.max = text;
          showRange(range);
        }
        if (index === 0) setGauge(tile.gauge, value);
      });
    }
    addToChart(reading);
    if (live && reading.ok) {
      const now = performance.now();
      readingTimes.push(now);
      while (readingTimes.length > 0 && readingTimes[0] < now - 5000) readingTimes.shift();
      drawSoon();
    }
  }

  // The on-board test results, failing first (the host sorts them), each failing row marked.
  function showTests(tests) {
    const body = $("tests").tBodies[0];
    body.replaceChildren();
    if (!tests || tests.length === 0) {
      const row = element("tr", "empty");
      const cell = element("td", "", "no test results");
      cell.colSpan = 5;
      row.append(cell);
      body.append(row);
      return;
    }
    for (const test of tests) {
      const row = element("tr", test.pass ? "pass" : "fail");
      const name = (test.module ? test.module + ":" : "") + test.mode + " " + test.test;
      row.append(
        element("td", "code", name),
        element("td", "description", test.what),
        element("td", "value", test.value),
        element("td", "limit", test.limit),
        element("td", "verdict", test.pass ? "pass" : "FAIL")
      );
      body.append(row);
    }
  }

  function showInfo(info) {
    if (!info) return;
    const body = $("codes").tBodies[0];
    if (info.reading) {
      // The live values come first; the rest follows between their rounds.
      $("info").textContent = "reading the VIN, the readiness monitors, the codes and the freeze frame…";
      const row = element("tr", "empty");
      const cell = element("td", "", "reading…");
      cell.colSpan = 3;
      row.append(cell);
      body.replaceChildren(row);
      return;
    }
    showTests(info.tests);
    $("info").textContent = info.text || "";
    $("vehicle").textContent = [info.vin ? "VIN " + info.vin : "", info.network || ""].filter(Boolean).join(" · ");
    body.replaceChildren();
    if (!info.codes || info.codes.length === 0) {
      const row = element("tr", "empty");
      const cell = element("td", "", info.failure ? "not read: " + info.failure : "No trouble codes");
      cell.colSpan = 4;
      row.append(cell);
      body.append(row);
      return;
    }
    for (const code of info.codes) {
      const row = element("tr");
      row.append(
        element("td", "code", code.code),
        element("td", "module", code.module || "OBD-II"),
        element("td", "kind", code.kind),
        element("td", "description", code.description || "no generic description")
      );
      body.append(row);
    }
  }

  function setParameters(data) {
    parameters = data.parameters || [];
    $("where").textContent = data.where || "";
    buildTiles();
    buildCharts();
  }

  function hello(snapshot) {
    setParameters(snapshot);
    for (const [word, ranges] of Object.entries(snapshot.ranges || {})) {
      const tile = tiles.get(word);
      if (!tile) continue;
      ranges.forEach((range, index) => {
        if (!range || index >= tile.ranges.length) return;
        tile.ranges[index].min = String(range[0]);
        tile.ranges[index].max = String(range[1]);
        showRange(tile.ranges[index]);
      });
    }
    for (const reading of snapshot.history || []) addToChart(reading);
    for (const reading of Object.values(snapshot.latest || {})) showReading(reading, false);
    drawSoon();
    showState(snapshot.state.state, snapshot.state.detail);
    showInfo(snapshot.info);
  }

  function connect() {
    source = new EventSource("api/events");
    const on = (name, take) =>
      source.addEventListener(name, (event) => {
        try {
          take(JSON.parse(event.data));
        } catch (error) {
          console.error("morvel: a " + name + " event could not be read", error);
        }
      });
    on("hello", hello);
    on("reading", (reading) => showReading(reading, true));
    on("state", (state) => showState(state.state, state.detail));
    on("info", showInfo);
    on("parameters", setParameters);
    source.onerror = () => {
      showState("no-contact", "trying again…");
      // EventSource tries again by itself unless the server refused the
      // stream; then the page does.
      if (source.readyState === EventSource.CLOSED) {
        source = null;
        setTimeout(connect, RETRY_MS);
      }
    };
  }

  async function post(path) {
    const response = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(answer.error || "HTTP " + response.status);
    return answer;
  }

  function busy(flag) {
    $("clear").disabled = flag;
    $("reread").disabled = flag;
  }

  $("clear").addEventListener("click", () => $("confirm").showModal());
  $("confirm").addEventListener("close", async () => {
    if ($("confirm").returnValue !== "clear") return;
    busy(true);
    $("clear-result").textContent = "clearing…";
    try {
      const answer = await post("api/clear");
      $("clear-result").textContent = answer.done === false && answer.error
        ? "not cleared: " + answer.error
        : answer.cleared
          ? "The vehicle cleared the codes."
          : "The vehicle did not confirm the clear (" + (answer.answer || "no answer") + ").";
    } catch (error) {
      $("clear-result").textContent = "not cleared: " + error.message;
    } finally {
      busy(false);
    }
  });
  $("reread").addEventListener("click", async () => {
    busy(true);
    $("clear-result").textContent = "reading…";
    try {
      const answer = await post("api/codes");
      $("clear-result").textContent = answer.done === false && answer.error ? answer.error : "";
    } catch (error) {
      $("clear-result").textContent = "not read: " + error.message;
    } finally {
      busy(false);
    }
  });

  setInterval(() => {
    const now = performance.now();
    while (readingTimes.length > 0 && readingTimes[0] < now - 5000) readingTimes.shift();
    $("rate").textContent = readingTimes.length ? (readingTimes.length / 5).toFixed(1) + " readings/s" : "";
  }, 1000);
  window.addEventListener("resize", () => {
    for (const chart of charts.values()) {
      chart.plot.setSize({ width: chartWidth(chart.holder), height: CHART_HEIGHT });
    }
  });

  connect();
})();
