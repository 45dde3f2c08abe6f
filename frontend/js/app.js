// Pelora News page script: one state record, the boot from the backend's
// start-up record, desk navigation, the pushed events and timers, the desk
// views, ticker, search, saved list, reader shell and settings dialog.
// The page talks to the backend only through window.peloraHost (call / on),
// which the host injects; the page is single-threaded and every backend answer
// is checked against what is shown before it repaints.
(function () {
  "use strict";

  // ---------- Constants ----------
  const THEMES = [
    { key: "pelora", name: "Pelora", fa: "پلورا", swatch: "#e10a17" },
    { key: "dark", name: "Dark", fa: "تیره", swatch: "#6d7cff" },
    { key: "light", name: "Light", fa: "روشن", swatch: "#5663ff" },
    { key: "purple", name: "Purple", fa: "بنفش", swatch: "#b57cec" },
    { key: "pink", name: "Pink", fa: "صورتی", swatch: "#ff7eb3" },
    { key: "black", name: "Black", fa: "مشکی", swatch: "#9ca3af" },
    { key: "claude", name: "Claude", fa: "کلود", swatch: "#d65a00" },
    { key: "ocean", name: "Ocean", fa: "اقیانوس", swatch: "#38bdf8" },
    { key: "forest", name: "Forest", fa: "جنگل", swatch: "#4ade80" },
  ];
  const WAR_GROUP = ["war", "ukraine", "gaza"];
  const TR_BUDGET = 16;
  const TICKER_MAX = 24;
  const SEARCH_DELAY = 420;
  const SCROLL_DELAY = 550;
  const FOOT_THRESHOLD = 32;
  const SOURCE_TILES = 18;
  const TEST_LINK = "https://example.com/pelora-news/test-notification";
  const DEFAULT_SETTINGS = {
    theme: "pelora", lang: "en", refreshInterval: 90, perCategory: 60,
    showImages: true, autoRefresh: true, translateNews: true, dataSaver: false,
  };
  const READER_ERRORS = {
    badLink: "errBadLink", googleNews: "errGoogleNews", blocked: "errBlocked", gone: "errGone",
    rateLimited: "errRateLimited", noText: "errNoText", notAnArticle: "errNotArticle",
    unreadable: "errUnreadable", httpError: "errHttp", unreachable: "errUnreachable",
  };

  // ---------- State ----------
  const state = {
    settings: null,
    categories: [],
    saved: {},
    read: new Set(),
    cache: {},
    trMap: {},
    imgKeys: {},
    current: "home",
    query: "",
    expanded: false,
    health: [],
    version: "",
    cacheInfo: {},
    notify: { notifyEnabled: false, notifyBreakingOnly: true, notifyMinInterval: 5, notifyMaxPerDay: 12 },
    online: undefined,
    relTimer: null,
    clockTimer: null,
    liveTimer: null,
  };
  // Page-local bookkeeping beside the state record.
  const requestedImages = new Set();
  let tickerStories = [];
  let trPass = 0;
  let tickerPass = 0;
  let searchSeq = 0;
  let searchTimer = null;
  let scrollTimer = null;
  let settingsTab = "look";
  let readerArticle = null;
  let readerTarget = "";
  let readerSeq = 0;

  const $ = (id) => document.getElementById(id);

  // ---------- Backend access ----------
  function call(name, ...args) {
    const host = window.peloraHost;
    if (!host || typeof host.call !== "function") {
      return Promise.reject(new Error("The backend is not available"));
    }
    try {
      return Promise.resolve(host.call(name, ...args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Writes that must reach the backend in the order the user made them (a
  // slider sends every step; each call runs on its own backend thread, so
  // unordered calls could leave an older value stored). Failures are ignored.
  const writeQueues = {};
  function callInOrder(queue, name, ...args) {
    const prev = writeQueues[queue] || Promise.resolve();
    const next = prev.then(() => call(name, ...args)).catch(() => {});
    writeQueues[queue] = next;
    return next;
  }

  // ---------- Shared helpers ----------
  function esc(v) {
    if (v === undefined || v === null) return "";
    return String(v)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function lang() {
    return state.settings && state.settings.lang === "fa" ? "fa" : "en";
  }

  function t(key) {
    const tables = window.I18N || {};
    const cur = tables[lang()] || {};
    if (Object.prototype.hasOwnProperty.call(cur, key)) return cur[key];
    const en = tables.en || {};
    if (Object.prototype.hasOwnProperty.call(en, key)) return en[key];
    return key;
  }

  function locale() {
    return lang() === "fa" ? "fa-IR" : "en-GB";
  }

  function parseTime(s) {
    if (!s) return null;
    const d = new Date(s);
    return isNaN(d.getTime()) ? null : d;
  }

  function relTime(s) {
    const d = parseTime(s);
    if (!d) return "";
    const sec = (Date.now() - d.getTime()) / 1000;
    if (sec < 60) return t("now");
    if (sec < 3600) return Math.floor(sec / 60) + "m";
    if (sec < 86400) return Math.floor(sec / 3600) + "h";
    if (sec < 7 * 86400) return Math.floor(sec / 86400) + "d";
    return d.toLocaleDateString(locale(), { day: "numeric", month: "short" });
  }

  function fullTime(s) {
    const d = parseTime(s);
    if (!d) return "";
    return d.toLocaleString(locale(), {
      day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hour12: false,
    });
  }

  function category(id) {
    return state.categories.find((c) => c.id === id);
  }

  function accentFor(id) {
    const c = category(id);
    const a = c && c.accent;
    return a === "danger" || a === "warning" || a === "success" || a === "primary" ? a : "primary";
  }

  function setAccent() {
    const id = state.current;
    document.body.dataset.accent = id === "search" || id === "saved" ? "primary" : accentFor(id);
  }

  function icon(name, cls) {
    return '<svg class="i' + (cls ? " " + cls : "") + '" aria-hidden="true"><use href="#i-' + esc(name) + '"/></svg>';
  }

  function translationOn() {
    return lang() === "fa" && !(state.settings && state.settings.translateNews === false);
  }

  function charCount(s) {
    return Array.from(s || "").length;
  }

  // ---------- In-page notices ----------
  function toast(kind, title, message) {
    const host = $("toastHost");
    if (!host) return;
    const k = kind === "success" || kind === "error" ? kind : "info";
    const ic = k === "success" ? "bookmark" : k === "error" ? "close" : "broadcast";
    const el = document.createElement("div");
    el.className = "toast " + k;
    el.setAttribute("role", k === "error" ? "alert" : "status");
    el.innerHTML =
      icon(ic) +
      '<div class="toast-body"><div class="toast-title" dir="auto">' + esc(title) + "</div>" +
      (message ? '<div class="toast-msg" dir="auto">' + esc(message) + "</div>" : "") +
      "</div>";
    host.appendChild(el);
    setTimeout(() => {
      el.classList.add("out");
      setTimeout(() => el.remove(), 320);
    }, 4200);
  }

  // ---------- Themes and language ----------
  function themeOf(key) {
    return THEMES.find((th) => th.key === key) || THEMES[0];
  }

  function applyTheme(key) {
    const k = themeOf(key).key;
    document.documentElement.setAttribute("data-theme", k);
    document.body.setAttribute("data-theme", k);
  }

  function translateMarked() {
    document.querySelectorAll("[data-i18n]").forEach((el) => {
      el.textContent = t(el.getAttribute("data-i18n"));
    });
    document.querySelectorAll("[data-i18n-tt]").forEach((el) => {
      const text = t(el.getAttribute("data-i18n-tt"));
      el.title = text;
      el.setAttribute("aria-label", text);
    });
    document.querySelectorAll("[data-i18n-ph]").forEach((el) => {
      const text = t(el.getAttribute("data-i18n-ph"));
      el.placeholder = text;
      el.setAttribute("aria-label", text);
    });
  }

  function markLangButtons() {
    document.querySelectorAll(".lang-opt").forEach((b) => {
      const on = b.dataset.lang === lang();
      b.classList.toggle("active", on);
      b.setAttribute("aria-pressed", on ? "true" : "false");
    });
  }

  function setDirection() {
    const fa = lang() === "fa";
    document.body.setAttribute("dir", fa ? "rtl" : "ltr");
    document.documentElement.setAttribute("lang", fa ? "fa" : "en");
  }

  function applyLang(code) {
    state.settings.lang = code === "fa" ? "fa" : "en";
    setDirection();
    translateMarked();
    markLangButtons();
    setOnline(state.online === undefined ? true : state.online);
    updateSourceStat();
    renderSidebar();
    renderHead();
    render();
    renderTicker();
    if (!$("settingsOverlay").hidden) renderSettings();
    syncReaderSave();
  }

  // ---------- Online state, pill, source status ----------
  function setOnline(on) {
    state.online = !!on;
    const pill = $("livePill");
    pill.classList.remove("live", "offline", "syncing");
    pill.classList.add(state.online ? "live" : "offline");
    $("livePillText").textContent = t(state.online ? "live" : "offline");
  }

  function updateSourceStat() {
    const list = state.health || [];
    const up = list.filter((s) => s.ok).length;
    $("srcCount").textContent = list.length ? up + "/" + list.length : "0";
    const note = $("srcNote");
    if (list.length) {
      note.removeAttribute("data-i18n");
      note.textContent = up + " " + t("healthy");
    } else {
      note.setAttribute("data-i18n", "checking");
      note.textContent = t("checking");
    }
    $("srcBar").innerHTML = list
      .slice(0, 40)
      .map((s) => '<span class="pip' + (s.ok ? " on" : "") + '"></span>')
      .join("");
    const chip = $("srcChip");
    chip.classList.toggle("on", up > 0);
    chip.classList.toggle("off", up === 0);
  }

  // ---------- Story lookup ----------
  function lookup(id) {
    if (!id) return null;
    if (state.saved[id]) return state.saved[id];
    for (const key of Object.keys(state.cache)) {
      const list = state.cache[key];
      if (!Array.isArray(list)) continue;
      const hit = list.find((a) => a && a.id === id);
      if (hit) return hit;
    }
    // The ticker's stories can be opened even before their desk is loaded.
    return tickerStories.find((a) => a && a.id === id) || null;
  }

  // ---------- Sidebar and head ----------
  function navItem(id, iconName, name, count, extra) {
    const active = state.current === id;
    return (
      '<button type="button" class="nav-item' + (extra ? " " + extra : "") + (active ? " active" : "") +
      '" data-go="' + esc(id) + '"' + (active ? ' aria-current="page"' : "") + ">" +
      icon(iconName) + '<span class="nav-name">' + esc(name) + "</span>" +
      (count ? '<span class="badge">' + count + "</span>" : "") +
      "</button>"
    );
  }

  function renderSidebar() {
    const savedCount = Object.keys(state.saved).length;
    let html = navItem("saved", "bookmark", t("saved"), savedCount, "");
    const main = [];
    const war = [];
    for (const c of state.categories) {
      if (c.id === "live") continue;
      (WAR_GROUP.includes(c.id) ? war : main).push(c);
    }
    const group = (list, heading, extra) => {
      if (!list.length) return;
      html += '<div class="nav-section">' + esc(t(heading)) + "</div>";
      for (const c of list) {
        const n = (state.cache[c.id] || []).length;
        html += navItem(c.id, c.icon, c.name, n, extra);
      }
    };
    group(main, "desks", "");
    group(war, "warDesks", "sub");
    $("sidebarNav").innerHTML = html;
  }

  function renderHead() {
    const chips = $("headChips");
    chips.innerHTML = '<span class="chip" id="trChip" hidden></span>';
    const title = $("headTitle");
    const sub = $("headSub");
    if (state.current === "saved") {
      title.textContent = t("saved");
      sub.textContent = Object.keys(state.saved).length + " " + t("stories");
    } else if (state.current === "search") {
      title.textContent = t("searchFor") + " " + state.query;
      sub.textContent = "";
    } else {
      const c = category(state.current);
      title.textContent = c ? c.name : "Home";
      const n = (state.cache[state.current] || []).length;
      sub.textContent = n ? n + " " + t("stories") : "";
      chips.insertAdjacentHTML("beforeend", '<span class="chip active" aria-hidden="true">' + esc(t("latest")) + "</span>");
    }
  }

  // ---------- Building blocks ----------
  function hue(name) {
    let h = 0;
    for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) % 4294967296;
    return h % 360;
  }

  function initials(name) {
    const words = String(name || "").trim().split(/\s+/).filter(Boolean).slice(0, 2);
    const s = words.map((w) => Array.from(w)[0] || "").join("").toUpperCase();
    return s || "N";
  }

  function fallbackTile(source) {
    const name = source || "News";
    const h = hue(name);
    return (
      '<div class="tile" style="background:linear-gradient(135deg, hsl(' + h + ", 62%, 34%), hsl(" + (h + 26) +
      ', 58%, 19%))"><span class="tile-ini">' + esc(initials(name)) + '</span><span class="tile-name">' +
      esc(name) + "</span></div>"
    );
  }

  function thumbHTML(a) {
    const img = a.hasImage && a.image;
    return (
      '<div class="thumb"' + (img ? ' data-img="' + esc(a.image) + '"' : "") + ">" +
      fallbackTile(a.source) + (img ? '<img alt="" draggable="false">' : "") + "</div>"
    );
  }

  function saveBtn(a) {
    const on = !!state.saved[a.id];
    const label = t(on ? "saved" : "saveStory");
    return (
      '<button type="button" class="save-btn' + (on ? " on" : "") + '" data-save="' + esc(a.id) + '" title="' +
      esc(label) + '" aria-label="' + esc(label) + '" aria-pressed="' + (on ? "true" : "false") + '">' +
      icon("bookmark") + '<span class="save-txt">' + esc(t(on ? "saved" : "save")) + "</span></button>"
    );
  }

  function breakingTag(a) {
    return a.breaking ? '<span class="tag tag-breaking">' + esc(t("breakingIn")) + "</span>" : "";
  }

  function renderHero(a) {
    return (
      '<article class="hero' + (state.read.has(a.id) ? " read" : "") + '" data-open="' + esc(a.id) + '" tabindex="0">' +
      '<div class="hero-text">' +
      '<div class="hero-tags"><span class="tag tag-lead">' + esc(t("leadStory")) + '</span><span class="chip chip-src" dir="auto">' +
      esc(a.source) + "</span></div>" +
      '<h2 class="hero-title" data-tr dir="auto">' + esc(a.title) + "</h2>" +
      (a.summary ? '<p class="hero-sum" data-tr dir="auto">' + esc(a.summary) + "</p>" : "") +
      '<div class="meta"><span class="age">' + esc(relTime(a.published)) + '</span><span class="sep">•</span><span>' +
      esc(fullTime(a.published)) + '</span><span class="grow"></span>' + saveBtn(a) + "</div>" +
      "</div>" +
      '<div class="hero-pic">' + thumbHTML(a) + "</div>" +
      "</article>"
    );
  }

  function cardHTML(a, i) {
    const delay = (0.035 * Math.min(i, 11)).toFixed(3);
    return (
      '<article class="card' + (state.read.has(a.id) ? " read" : "") + '" data-open="' + esc(a.id) +
      '" tabindex="0" style="animation-delay:' + delay + 's">' +
      '<div class="card-media">' + thumbHTML(a) + saveBtn(a) + "</div>" +
      '<div class="card-body"><h3 class="card-title" data-tr dir="auto">' + esc(a.title) + "</h3>" +
      '<div class="meta"><span class="src" dir="auto">' + esc(a.source) + '</span><span class="sep">•</span><span class="age">' +
      esc(relTime(a.published)) + "</span>" + breakingTag(a) + "</div></div>" +
      "</article>"
    );
  }

  function rowHTML(a, i, ranked) {
    const delay = (0.02 * Math.min(i, 14)).toFixed(3);
    return (
      '<article class="row' + (state.read.has(a.id) ? " read" : "") + '" data-open="' + esc(a.id) +
      '" tabindex="0" style="animation-delay:' + delay + 's">' +
      (ranked ? '<span class="rank">' + (i + 1) + "</span>" : "") +
      '<div class="row-body"><h3 class="row-title" data-tr dir="auto">' + esc(a.title) + "</h3>" +
      '<div class="meta"><span class="src" dir="auto">' + esc(a.source) + '</span><span class="sep">•</span><span class="age">' +
      esc(relTime(a.published)) + "</span>" + breakingTag(a) +
      (state.saved[a.id] ? '<span class="tag tag-saved">' + esc(t("saved")) + "</span>" : "") +
      "</div></div>" +
      (a.hasImage ? '<div class="row-thumb">' + thumbHTML(a) + "</div>" : "") +
      "</article>"
    );
  }

  function section(titleKey, iconName, inner) {
    return (
      '<section class="sec"><h2 class="sec-title">' + (iconName ? icon(iconName) : "") + "<span>" + esc(t(titleKey)) +
      "</span></h2>" + inner + "</section>"
    );
  }

  function cardsHTML(list) {
    return '<div class="grid">' + list.map((a, i) => cardHTML(a, i)).join("") + "</div>";
  }

  function rowsHTML(list, ranked) {
    return '<div class="rows">' + list.map((a, i) => rowHTML(a, i, ranked && i < 3)).join("") + "</div>";
  }

  function placeholderCards(n) {
    let h = "";
    for (let i = 0; i < n; i++) {
      h += '<div class="card ph" aria-hidden="true"><div class="thumb skel"></div><div class="card-body">' +
        '<div class="skel line w-100"></div><div class="skel line w-75"></div><div class="skel line w-30"></div></div></div>';
    }
    return '<div class="grid">' + h + "</div>";
  }

  function placeholderRows(n) {
    let h = "";
    for (let i = 0; i < n; i++) {
      h += '<div class="row ph" aria-hidden="true"><div class="row-body"><div class="skel line w-75"></div>' +
        '<div class="skel line w-30"></div></div></div>';
    }
    return '<div class="rows">' + h + "</div>";
  }

  function placeholders() {
    return '<div class="skeleton-wrap">' + placeholderCards(6) + placeholderRows(4) + "</div>";
  }

  function emptyNotice(iconName, headKey, bodyKey, extraCls) {
    return (
      '<div class="empty' + (extraCls ? " " + extraCls : "") + '">' + icon(iconName) + "<h3>" + esc(t(headKey)) +
      "</h3><p>" + esc(t(bodyKey)) + "</p></div>"
    );
  }

  function sourceTiles() {
    const list = (state.health || []).filter((s) => s.ok).slice(0, SOURCE_TILES);
    return (
      '<div class="tiles">' +
      list
        .map((s) => {
          const h = hue(s.name || "News");
          return (
            '<button type="button" class="src-tile" data-src-open="' + esc(s.name) + '">' +
            '<span class="src-ini" style="background:linear-gradient(135deg, hsl(' + h + ", 62%, 40%), hsl(" + (h + 26) +
            ', 58%, 24%))" aria-hidden="true">' + esc(initials(s.name)) + "</span>" +
            '<span class="src-info"><span class="src-name" dir="auto">' + esc(s.name) + '</span><span class="src-line">' +
            (Number(s.count) || 0) + " " + esc(t("stories")) + " · " + (Number(s.tookMs) || 0) + "ms</span></span>" +
            "</button>"
          );
        })
        .join("") +
      "</div>"
    );
  }

  // ---------- Views ----------
  function renderHome(list) {
    let html = renderHero(list[0]);
    const cards = list.slice(1, 13);
    if (cards.length) html += section("topStories", "spark", cardsHTML(cards));
    const wire = list.slice(13, state.expanded ? 53 : 31);
    if (wire.length) html += section("wire", "", rowsHTML(wire, true));
    if ((state.health || []).length) html += section("fromSources", "globe", sourceTiles());
    return html;
  }

  function renderDesk(list) {
    let html = section("latest", "image", cardsHTML(list.slice(0, 12)));
    const rows = list.slice(12, 12 + (state.expanded ? 40 : 20));
    if (rows.length) html += section("wire", "", rowsHTML(rows, false));
    return html;
  }

  function renderSaved() {
    const list = Object.values(state.saved).sort((a, b) => {
      const ta = (parseTime(a.published) || new Date(0)).getTime();
      const tb = (parseTime(b.published) || new Date(0)).getTime();
      return tb - ta;
    });
    if (!list.length) return emptyNotice("bookmark", "nothingSaved", "nothingSavedBody");
    return rowsHTML(list, false);
  }

  function renderSearch() {
    const list = state.cache.search || [];
    if (!list.length) return emptyNotice("search", "noResults", "noResultsBody");
    let html = cardsHTML(list.slice(0, 12));
    const rows = list.slice(12, 52);
    if (rows.length) html += '<div class="sec">' + rowsHTML(rows, false) + "</div>";
    return html;
  }

  function render() {
    const view = $("view");
    const cur = state.current;
    let total = 0;
    if (cur === "saved") {
      view.innerHTML = renderSaved();
    } else if (cur === "search") {
      view.innerHTML = renderSearch();
    } else {
      const list = state.cache[cur] || [];
      total = list.length;
      if (!list.length) view.innerHTML = placeholders();
      else view.innerHTML = cur === "home" ? renderHome(list) : renderDesk(list);
    }
    hydrateImages(view);
    renderFoot(total);
    translateView();
  }

  function renderFoot(total) {
    const foot = $("viewFoot");
    if (state.current === "saved" || state.current === "search" || total <= FOOT_THRESHOLD) {
      foot.hidden = true;
      return;
    }
    foot.hidden = false;
    const btn = $("btnMore");
    btn.setAttribute("data-i18n", state.expanded ? "showLess" : "showMore");
    btn.textContent = t(state.expanded ? "showLess" : "showMore");
    $("footNote").textContent = state.expanded ? String(total) : FOOT_THRESHOLD + " / " + total;
  }

  function errorView(message) {
    $("view").innerHTML =
      '<div class="empty error">' + icon("close") + "<h3>" + esc(t("failedToOpen")) + '</h3><p dir="auto">' +
      esc(message) + "</p></div>";
    $("viewFoot").hidden = true;
  }

  // ---------- Photographs ----------
  function attachImage(holder, key) {
    if (!holder || !key || holder.dataset.attached) return;
    holder.dataset.attached = "1";
    let img = holder.querySelector("img");
    if (!img) {
      img = document.createElement("img");
      img.alt = "";
      img.draggable = false;
      holder.appendChild(img);
    }
    img.onload = () => img.classList.add("loaded");
    img.onerror = () => {
      img.remove();
      delete holder.dataset.attached;
    };
    img.src = "/img/" + encodeURIComponent(key);
  }

  // Attaches every holder on the page that shows one of the given addresses,
  // so a view rebuilt while keys were on their way still gets its pictures.
  function attachKnown(addresses) {
    const wanted = new Set(addresses);
    document.querySelectorAll("[data-img]").forEach((h) => {
      const url = h.getAttribute("data-img");
      if (wanted.has(url) && state.imgKeys[url]) attachImage(h, state.imgKeys[url]);
    });
  }

  function recordKeys(map) {
    const got = [];
    if (!map || typeof map !== "object") return got;
    for (const [url, key] of Object.entries(map)) {
      if (typeof key === "string" && key) {
        state.imgKeys[url] = key;
        got.push(url);
      }
    }
    return got;
  }

  async function hydrateImages(root) {
    const urls = [];
    const seen = new Set();
    root.querySelectorAll("[data-img]").forEach((h) => {
      const u = h.getAttribute("data-img");
      if (u && !seen.has(u)) {
        seen.add(u);
        urls.push(u);
      }
    });
    if (!urls.length) return;
    attachKnown(urls.filter((u) => state.imgKeys[u]));
    let fast = {};
    try {
      fast = (await call("ImageKeysFast", urls)) || {};
    } catch (e) {
      fast = {};
    }
    attachKnown(recordKeys(fast));
    const rest = urls.filter((u) => !(fast && fast[u]) && !state.imgKeys[u] && !requestedImages.has(u));
    if (!rest.length) return;
    rest.forEach((u) => requestedImages.add(u));
    try {
      attachKnown(recordKeys(await call("ImageKeys", rest)));
    } catch (e) {
      // The fallback tiles stay.
    }
  }

  // ---------- Headline translation ----------
  function setTranslating(n) {
    const chip = $("trChip");
    if (!chip) return;
    if (n > 0) {
      chip.textContent = t("translating") + " " + n;
      chip.hidden = false;
    } else {
      chip.hidden = true;
    }
  }

  function englishOf(el) {
    let en = el.getAttribute("data-tr");
    if (!en) {
      en = el.textContent.trim();
      el.setAttribute("data-tr", en);
    }
    return en;
  }

  function writeKnown(els) {
    els.forEach((el) => {
      const en = englishOf(el);
      const fa = state.trMap[en];
      if (fa && el.textContent !== fa) el.textContent = fa;
    });
  }

  function visibleIn(el, box) {
    const r = el.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom && r.height > 0;
  }

  async function translateView() {
    const els = Array.from($("view").querySelectorAll("[data-tr]"));
    els.forEach(englishOf);
    if (!translationOn()) {
      els.forEach((el) => {
        const en = el.getAttribute("data-tr");
        if (el.textContent !== en) el.textContent = en;
      });
      setTranslating(0);
      return;
    }
    const box = $("content").getBoundingClientRect();
    let taken = els.filter((el) => visibleIn(el, box));
    if (!taken.length) taken = els;
    const request = [];
    const seen = new Set();
    for (const el of taken) {
      if (request.length >= TR_BUDGET) break;
      const en = el.getAttribute("data-tr");
      if (!en || seen.has(en)) continue;
      seen.add(en);
      if (state.trMap[en]) el.textContent = state.trMap[en];
      else request.push(en);
    }
    if (!request.length) {
      writeKnown(els);
      setTranslating(0);
      return;
    }
    const pass = ++trPass;
    setTranslating(request.length);
    let answer = null;
    try {
      answer = await call("TranslateBatch", request, "fa");
    } catch (e) {
      answer = null;
    }
    if (pass !== trPass) return;
    if (Array.isArray(answer)) {
      request.forEach((en, i) => {
        if (typeof answer[i] === "string" && answer[i].trim()) state.trMap[en] = answer[i];
      });
    }
    writeKnown(Array.from($("view").querySelectorAll("[data-tr]")));
    setTranslating(0);
  }

  function onContentScroll() {
    if (!translationOn()) return;
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(() => {
      const els = Array.from($("view").querySelectorAll("[data-tr]"));
      if (els.some((el) => !state.trMap[englishOf(el)])) translateView();
    }, SCROLL_DELAY);
  }

  // ---------- Ticker ----------
  function renderTicker(list) {
    if (Array.isArray(list)) tickerStories = list.slice(0, TICKER_MAX);
    const track = $("tickerTrack");
    if (!tickerStories.length) {
      track.classList.remove("moving");
      track.style.removeProperty("--ticker-dur");
      track.innerHTML = '<span class="ticker-empty">' + esc(t("nothingNew")) + "</span>";
      return;
    }
    paintTicker();
    if (translationOn()) translateTicker();
  }

  function paintTicker() {
    const track = $("tickerTrack");
    const on = translationOn();
    const items = (focusable) =>
      tickerStories
        .map((a) => {
          const title = (on && state.trMap[a.title]) || a.title;
          return (
            '<span class="ticker-item" data-open="' + esc(a.id) + '"' + (focusable ? ' tabindex="0" role="link"' : "") + ">" +
            '<span class="ticker-time">' + esc(relTime(a.published)) + '</span><span class="ticker-dot"></span>' +
            '<span class="ticker-title" dir="auto">' + esc(title) + "</span></span>"
          );
        })
        .join("");
    track.innerHTML =
      '<div class="ticker-copy">' + items(true) + '</div><div class="ticker-copy" aria-hidden="true">' + items(false) + "</div>";
    track.style.setProperty("--ticker-dur", Math.max(24, 6 * tickerStories.length) + "s");
    track.classList.remove("moving");
    void track.offsetWidth;
    track.classList.add("moving");
  }

  async function translateTicker() {
    const pass = ++tickerPass;
    const texts = [];
    for (const a of tickerStories.slice(0, 10)) {
      const title = a.title || "";
      if (charCount(title) < 12 || state.trMap[title] || texts.includes(title)) continue;
      texts.push(title);
    }
    if (!texts.length) return;
    let answer = null;
    try {
      answer = await call("TranslateBatch", texts, "fa");
    } catch (e) {
      answer = null;
    }
    if (pass !== tickerPass || !Array.isArray(answer)) return;
    texts.forEach((en, i) => {
      if (typeof answer[i] === "string" && answer[i].trim()) state.trMap[en] = answer[i];
    });
    paintTicker();
  }

  // ---------- Navigation and loading ----------
  function go(id) {
    state.current = id;
    state.expanded = false;
    setAccent();
    $("viewFoot").hidden = true;
    $("content").scrollTop = 0;
    renderSidebar();
    renderHead();
    render();
    if (id === "saved") return;
    if (state.cache[id] !== undefined) {
      refresh(id, false);
      return;
    }
    refresh(id, true);
  }

  async function refresh(id, withPlaceholders) {
    if (withPlaceholders && state.cache[id] === undefined && state.current === id) render();
    try {
      const res = await call("LoadCategory", id, true);
      state.cache[id] = (res && Array.isArray(res.articles) && res.articles) || [];
      if (state.current === id) {
        render();
        if (res && res.offline) toast("info", t("offlineTitle"), t("offlineBody"));
      }
      renderSidebar();
      renderHead();
    } catch (e) {
      if (state.current === id) errorView(e && e.message ? e.message : String(e));
    }
  }

  // ---------- Events ----------
  function onBreaking(list) {
    if (!Array.isArray(list) || !list.length) return;
    toast("info", t("breakingIn") + " · " + list.length, list[0] && list[0].title);
    renderTicker(list);
    const live = state.cache.live || [];
    const ids = new Set(list.map((a) => a && a.id));
    state.cache.live = list.concat(live.filter((a) => !ids.has(a.id))).slice(0, 60);
    if (state.current === "live" || state.current === "home") render();
  }

  function onLiveStats(stats) {
    if (stats && typeof stats.online === "boolean") setOnline(stats.online);
  }

  function onCategoryUpdate(res) {
    if (!res || !res.category || !Array.isArray(res.articles)) return;
    if (res.category !== state.current) return;
    const stored = state.cache[res.category] || [];
    const ids = new Set(stored.map((a) => a && a.id));
    const fresh = [];
    for (const a of res.articles) {
      if (!a || !a.id || ids.has(a.id)) continue;
      ids.add(a.id);
      fresh.push(a);
    }
    if (!fresh.length) return;
    const limit = Number(state.settings && state.settings.perCategory) || 60;
    state.cache[res.category] = stored.concat(fresh).slice(0, limit);
    if (state.expanded) return;
    const shown = $("view").querySelectorAll("[data-open]").length;
    render();
    renderSidebar();
    renderHead();
    if (!shown) toast("info", t("newStories"), String(fresh.length));
  }

  // ---------- Timers and live poll ----------
  function tickClock() {
    $("clock").textContent = new Date().toLocaleTimeString(locale(), {
      hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false,
    });
  }

  function refreshAges() {
    document.querySelectorAll("#view [data-open]").forEach((el) => {
      const a = lookup(el.getAttribute("data-open"));
      const age = el.querySelector(".age");
      if (a && age) age.textContent = relTime(a.published);
    });
  }

  function restartTimers() {
    clearInterval(state.relTimer);
    clearInterval(state.clockTimer);
    clearInterval(state.liveTimer);
    state.relTimer = setInterval(refreshAges, 30000);
    state.clockTimer = setInterval(tickClock, 1000);
    state.liveTimer = null;
    if (state.settings.autoRefresh !== false) {
      const sec = Math.max(30, Number(state.settings.refreshInterval) || 90);
      state.liveTimer = setInterval(pollLive, sec * 1000);
    }
  }

  async function pollLive() {
    if (state.settings.autoRefresh === false) return;
    try {
      const list = await call("Ticker");
      renderTicker(Array.isArray(list) ? list : []);
    } catch (e) {
      // The next tick tries again.
    }
    try {
      const stats = await call("LiveStatsNow");
      if (stats && typeof stats.online === "boolean") setOnline(stats.online);
    } catch (e) {
      // The next tick tries again.
    }
  }

  let refreshing = false;
  async function pressRefresh() {
    if (refreshing) return;
    refreshing = true;
    const btn = $("btnRefresh");
    btn.classList.add("spinning");
    const pill = $("livePill");
    pill.classList.remove("live", "offline");
    pill.classList.add("syncing");
    const id = state.current === "search" || state.current === "saved" ? "home" : state.current;
    await Promise.allSettled([refresh(id, false), pollLive()]);
    setTimeout(() => {
      btn.classList.remove("spinning");
      refreshing = false;
    }, 700);
  }

  // ---------- Search ----------
  function onSearch() {
    const input = $("searchInput");
    $("searchClear").hidden = input.value === "";
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => runSearch(input.value), SEARCH_DELAY);
  }

  async function runSearch(raw) {
    const text = String(raw || "").trim();
    const seq = ++searchSeq;
    if (!text) {
      if (state.current === "search") go("home");
      return;
    }
    state.query = text;
    state.current = "search";
    state.expanded = false;
    setAccent();
    $("viewFoot").hidden = true;
    renderSidebar();
    renderHead();
    $("view").innerHTML = placeholderCards(6);
    try {
      const res = await call("SearchNews", text);
      if (seq !== searchSeq) return;
      state.cache.search = (res && Array.isArray(res.articles) && res.articles) || [];
    } catch (e) {
      if (seq !== searchSeq) return;
    }
    if (state.current === "search") render();
  }

  function clearSearch() {
    const input = $("searchInput");
    input.value = "";
    $("searchClear").hidden = true;
    clearTimeout(searchTimer);
    runSearch("");
  }

  // ---------- Saving ----------
  function toggleSave(id) {
    const a = lookup(id);
    if (!a) return;
    if (state.saved[id]) {
      delete state.saved[id];
      callInOrder("library", "UnsaveArticle", id);
      toast("info", t("removedToast"), a.source);
    } else {
      state.saved[id] = a;
      callInOrder("library", "SaveArticle", a);
      toast("success", t("savedToast"), a.title);
    }
    renderSidebar();
    if (state.current === "saved") renderHead();
    render();
    syncReaderSave();
  }

  // ---------- Reader ----------
  function readerErrorText(res) {
    const key = res && READER_ERRORS[res.errorCode];
    const tables = window.I18N || {};
    if (key && ((tables[lang()] || {})[key] !== undefined)) return t(key);
    if (res && res.error) return res.error;
    return t("errUnreachable");
  }

  function syncReaderSave() {
    const btn = $("btnReaderSave");
    if (!btn || !readerArticle) return;
    const on = !!state.saved[readerArticle.id];
    const label = t(on ? "saved" : "saveStory");
    btn.classList.toggle("on", on);
    btn.title = label;
    btn.setAttribute("aria-label", label);
    btn.setAttribute("data-i18n-tt", on ? "saved" : "saveStory");
    btn.setAttribute("aria-pressed", on ? "true" : "false");
    const txt = btn.querySelector(".save-txt");
    txt.setAttribute("data-i18n", on ? "saved" : "save");
    txt.textContent = t(on ? "saved" : "save");
  }

  function openExternal(url) {
    if (url) call("OpenExternal", url).catch(() => {});
  }

  async function translateReaderShell(seq) {
    if (!translationOn() || !readerArticle) return;
    const els = Array.from($("readerArticle").querySelectorAll("[data-tr]"));
    const missing = [];
    els.forEach((el) => {
      const en = englishOf(el);
      if (state.trMap[en]) el.textContent = state.trMap[en];
      else if (en && !missing.includes(en)) missing.push(en);
    });
    if (!missing.length) return;
    let answer = null;
    try {
      answer = await call("TranslateBatch", missing, lang());
    } catch (e) {
      return;
    }
    if (!Array.isArray(answer) || !answer.length) return;
    if (seq !== readerSeq || !readerArticle || !$("readerArticle").querySelector(".reader-shell")) return;
    missing.forEach((en, i) => {
      if (typeof answer[i] === "string" && answer[i].trim()) state.trMap[en] = answer[i];
    });
    writeKnown(Array.from($("readerArticle").querySelectorAll("[data-tr]")));
  }

  async function openArticle(id) {
    const a = lookup(id);
    if (!a) return;
    const seq = ++readerSeq;
    const reader = $("reader");
    reader.hidden = false;
    $("readerHost").textContent = a.source || "";
    $("readerTrStatus").hidden = true;
    $("readerScroll").scrollTop = 0;
    $("readerProgress").style.width = "0%";
    readerTarget = a.link || "";
    readerArticle = a;
    syncReaderSave();
    state.read.add(a.id);
    call("MarkRead", a.id).catch(() => {});
    $("readerArticle").innerHTML =
      '<div class="reader-shell"><div class="kicker"><span class="chip chip-src" dir="auto">' + esc(a.source) + "</span></div>" +
      '<h1 data-tr dir="auto">' + esc(a.title) + "</h1>" +
      (a.summary ? '<p class="lead" data-tr dir="auto">' + esc(a.summary) + "</p>" : "") +
      '<div class="reader-loading"><span class="spinner"></span><span>' + esc(t("reading")) + "…</span></div>" +
      '<div class="shell-lines" aria-hidden="true"><div class="skel w-100"></div><div class="skel w-100"></div>' +
      '<div class="skel w-75"></div><div class="skel w-50"></div></div></div>';
    $("btnBack").focus({ preventScroll: true });
    translateReaderShell(seq);

    let res;
    try {
      res = await call("OpenArticleWithTitle", a.link || "", a.title || "", a.sourceUrl || "");
    } catch (e) {
      res = { error: e && e.message ? e.message : String(e) };
    }
    if (seq !== readerSeq || !readerArticle || reader.hidden) return;
    res = res || { error: "" };
    if (res.error || res.errorCode) {
      readerTarget = res.finalUrl && res.finalUrl !== a.link ? res.finalUrl : a.link || "";
      $("readerArticle").innerHTML =
        '<div class="empty error">' + icon("text") + "<h3>" + esc(t("failedToOpen")) + '</h3><p dir="auto">' +
        esc(readerErrorText(res)) + '</p><button type="button" class="btn btn-primary" data-reader-open>' +
        esc(t("openOriginal")) + "</button></div>";
      return;
    }
    readerTarget = res.finalUrl || a.link || "";
    const site = res.siteName || a.source || "";
    $("readerHost").textContent = site;
    let title = res.title || a.title || "";
    let desc = res.description || "";
    let body = res.content || "";
    let note = "";
    if (translationOn()) {
      $("readerTrStatus").hidden = false;
      try {
        const tr = await call("TranslateReader", title, desc, body, lang());
        if (tr) {
          if (tr.title) title = tr.title;
          if (tr.description) desc = tr.description;
          if (tr.body) body = tr.body;
          if (tr.bodyChunks > 0 && tr.bodyDone === 0) note = t("trUnavailable");
          else if (tr.bodyChunks > 0 && tr.bodyDone < tr.bodyChunks) note = t("trPartial");
        }
      } catch (e) {
        note = t("trUnavailable");
      }
      if (seq !== readerSeq || !readerArticle || reader.hidden) return;
      $("readerTrStatus").hidden = true;
    }
    const meta = [];
    if (res.author) meta.push(esc(res.author) + " •");
    meta.push(esc(res.published || fullTime(a.published)));
    $("readerArticle").innerHTML =
      '<div class="kicker"><span class="chip chip-src" dir="auto">' + esc(site) + "</span>" +
      (res.readMinutes ? '<span class="chip">' + res.readMinutes + " " + esc(t("minRead")) + "</span>" : "") +
      (res.wordCount ? '<span class="chip">' + res.wordCount + " " + esc(t("wordsLeft")) + "</span>" : "") +
      "</div>" +
      '<h1 dir="auto">' + esc(title) + "</h1>" +
      (desc ? '<p class="lead" dir="auto">' + esc(desc) + "</p>" : "") +
      (note ? '<div class="r-note">' + esc(note) + "</div>" : "") +
      '<div class="r-meta" dir="auto">' + meta.join(" ") + "</div>" +
      (res.imageKey ? '<img class="lead-img" alt="" draggable="false" src="/img/' + encodeURIComponent(res.imageKey) + '">' : "") +
      '<div class="reader-body" dir="auto">' + body + "</div>" +
      '<div class="reader-end"><span>' + esc(t("openBrowserNote")) + '</span><button type="button" class="btn btn-primary" data-reader-open>' +
      esc(t("openOriginal")) + "</button></div>";
    syncReaderSave();
  }

  function closeReader() {
    $("reader").hidden = true;
    readerArticle = null;
    readerSeq++;
    $("readerArticle").innerHTML = "";
    const cur = state.current;
    if (cur === "saved" || state.cache[cur] !== undefined) render();
  }

  function onReaderScroll() {
    const sc = $("readerScroll");
    const max = sc.scrollHeight - sc.clientHeight;
    $("readerProgress").style.width = (max > 0 ? (sc.scrollTop / max) * 100 : 0) + "%";
  }

  // ---------- Settings ----------
  function openSettings() {
    renderSettings();
    $("settingsOverlay").hidden = false;
    const tab = document.querySelector('#settingsTabs .nav-tab[data-tab="' + settingsTab + '"]');
    if (tab) tab.focus({ preventScroll: true });
  }

  function closeSettings() {
    closeThemeMenu();
    $("settingsOverlay").hidden = true;
    $("btnSettings").focus({ preventScroll: true });
  }

  function sRow(title, hint, control, extraCls) {
    return (
      '<div class="s-row' + (extraCls ? " " + extraCls : "") + '"><div class="s-text"><div class="s-title">' + esc(title) +
      "</div>" + (hint ? '<div class="s-hint">' + esc(hint) + "</div>" : "") + '</div><div class="s-ctrl">' + control + "</div></div>"
    );
  }

  function switchCtl(key, on, label) {
    return (
      '<button type="button" class="switch' + (on ? " on" : "") + '" role="switch" aria-checked="' + (on ? "true" : "false") +
      '" data-key="' + esc(key) + '" aria-label="' + esc(label) + '"></button>'
    );
  }

  function sliderText(key, v) {
    if (key === "refreshInterval") return v + "s";
    if (key === "notifyMinInterval") return v + "m";
    return String(v);
  }

  function sliderCtl(key, min, max, step, value, label) {
    return (
      '<input type="range" class="slider" data-key="' + esc(key) + '" min="' + min + '" max="' + max + '" step="' + step +
      '" value="' + esc(value) + '" aria-label="' + esc(label) + '"><span class="slider-val">' + esc(sliderText(key, value)) + "</span>"
    );
  }

  function themeDropdown() {
    const cur = themeOf(state.settings.theme);
    const name = lang() === "fa" ? cur.fa : cur.name;
    return (
      '<div class="theme-dd" id="themeDd"><button type="button" class="theme-btn" id="themeBtn" aria-haspopup="listbox" aria-expanded="false">' +
      '<span class="swatch" style="background:' + cur.swatch + '"></span><span>' + esc(name) + "</span>" +
      icon("chevron") + "</button></div>"
    );
  }

  function langSwitchCtl() {
    return (
      '<div class="lang-switch big" role="group" aria-label="' + esc(t("language")) + '">' +
      '<button type="button" class="lang-opt' + (lang() === "en" ? " active" : "") + '" data-lang="en" lang="en" aria-pressed="' +
      (lang() === "en") + '">EN</button><button type="button" class="lang-opt' + (lang() === "fa" ? " active" : "") +
      '" data-lang="fa" lang="fa" aria-pressed="' + (lang() === "fa") + '">فا</button></div>'
    );
  }

  function formatBytes(n) {
    const b = Number(n) || 0;
    if (b > 1048576) return (b / 1048576).toFixed(1) + " MB";
    return Math.max(1, Math.round(b / 1024)) + " KB";
  }

  function renderSettings() {
    closeThemeMenu();
    const s = state.settings;
    const n = state.notify;
    document.querySelectorAll("#settingsTabs .nav-tab").forEach((b) => {
      const on = b.dataset.tab === settingsTab;
      b.classList.toggle("active", on);
      b.setAttribute("aria-selected", on ? "true" : "false");
      b.tabIndex = on ? 0 : -1;
    });
    let html = "";
    if (settingsTab === "look") {
      html +=
        '<div class="s-group"><div class="s-label">' + esc(t("theme")) + "</div>" +
        sRow(t("theme"), t("themeHint"), themeDropdown()) + "</div>" +
        '<div class="s-group"><div class="s-label">' + esc(t("language")) + "</div>" +
        sRow(t("language"), "EN / فارسی", langSwitchCtl()) + "</div>" +
        '<div class="s-group"><div class="s-label">' + esc(t("behaviour")) + "</div>" +
        sRow(t("refreshEvery"), t("seconds"), sliderCtl("refreshInterval", 30, 1800, 30, s.refreshInterval, t("refreshEvery"))) +
        sRow(t("storiesPerDesk"), "", sliderCtl("perCategory", 24, 200, 12, s.perCategory, t("storiesPerDesk"))) +
        sRow(t("showImages"), t("showImagesHint"), switchCtl("showImages", s.showImages !== false, t("showImages"))) +
        sRow(t("dataSaver"), t("dataSaverHint"), switchCtl("dataSaver", !!s.dataSaver, t("dataSaver"))) +
        sRow(t("autoRefresh"), t("autoRefreshHint"), switchCtl("autoRefresh", s.autoRefresh !== false, t("autoRefresh"))) +
        sRow(t("translateNews"), t("translateNewsHint"), switchCtl("translateNews", s.translateNews !== false, t("translateNews"))) +
        "</div>";
    } else if (settingsTab === "feed") {
      const list = state.health || [];
      const up = list.filter((x) => x.ok).length;
      html +=
        '<div class="s-group"><div class="s-label">' + esc(t("feedHealth")) + '</div><p class="s-para">' + esc(t("feedHealthHint")) + "</p>" +
        '<div class="s-row health-sum"><div class="s-text"><div class="health-big" dir="ltr">' + up + " / " + list.length +
        '</div><div class="s-hint">' + esc(t("healthy")) + '</div></div><span class="chip ' + (up > 0 ? "on" : "off") + '">' +
        esc(t(up > 0 ? "live" : "offline")) + "</span></div>" +
        list
          .map((x) => {
            const info = x.ok
              ? (Number(x.count) || 0) + " · " + (Number(x.tookMs) || 0) + "ms"
              : Array.from(x.error || "").slice(0, 34).join("");
            return (
              '<div class="h-row' + (x.ok ? "" : " bad") + '"><span class="h-dot"></span><span class="h-name" title="' + esc(x.url) +
              '" dir="auto">' + esc(x.name) + '</span><span class="h-info" dir="auto">' + esc(info) + "</span></div>"
            );
          })
          .join("") +
        "</div>";
    } else if (settingsTab === "notify") {
      html +=
        '<div class="s-group"><div class="s-label">' + esc(t("alerts")) + "</div>" +
        sRow(t("notifyOn"), t("notifyOnHint"), switchCtl("notifyEnabled", !!n.notifyEnabled, t("notifyOn"))) +
        sRow(t("notifyBreaking"), t("notifyBreakingHint"), switchCtl("notifyBreakingOnly", !!n.notifyBreakingOnly, t("notifyBreaking"))) +
        sRow(t("notifyInterval"), t("minutes"), sliderCtl("notifyMinInterval", 1, 60, 1, n.notifyMinInterval, t("notifyInterval"))) +
        sRow(t("notifyPerDay"), "", sliderCtl("notifyMaxPerDay", 1, 50, 1, n.notifyMaxPerDay, t("notifyPerDay"))) +
        '<p class="s-para">' + esc(t("notifyPerDayHint")) + "</p>" +
        sRow(t("sendTestToast"), "", '<button type="button" class="btn btn-primary" id="btnTestToast">' + esc(t("sendTestToast")) + "</button>") +
        "</div>";
    } else {
      const ci = state.cacheInfo || {};
      html +=
        '<div class="s-group">' +
        sRow(t("version"), t("versionHint"), '<span class="chip on">' + esc(state.version || "—") + "</span>") +
        sRow(t("storage"), (Number(ci.images) || 0) + " " + t("imagesCached") + " · " + formatBytes(ci.imageBytes), "") +
        sRow(t("clearCache"), "", '<button type="button" class="btn" id="btnClearCache">' + esc(t("clearCache")) + "</button>") +
        '<p class="about-note">' + esc(t("buildNote")) + "</p></div>";
    }
    $("settingsBody").innerHTML = html;
  }

  function setSetting(key, value) {
    state.settings[key] = value;
    const text = typeof value === "boolean" ? (value ? "true" : "false") : String(value);
    callInOrder("settings", "SetSetting", key, text);
    if (key === "refreshInterval") {
      callInOrder("settings", "SetRefreshInterval", Number(value));
      restartTimers();
    } else if (key === "autoRefresh" || key === "translateNews") {
      const wasOnline = state.online === undefined ? true : state.online;
      setOnline(state.settings.autoRefresh !== false && wasOnline);
      restartTimers();
      render();
      renderTicker();
    }
  }

  function setNotify(key, value) {
    if (key === "notifyEnabled" || key === "notifyBreakingOnly") {
      state.notify[key] = !!value;
    } else {
      let v = parseInt(value, 10);
      if (!(v >= 1)) v = 1;
      state.notify[key] = v;
    }
    const n = state.notify;
    callInOrder("settings", "SetNotification", !!n.notifyEnabled, !!n.notifyBreakingOnly, Number(n.notifyMinInterval) || 1,
      Number(n.notifyMaxPerDay) || 1);
  }

  function writeControl(key, value) {
    if (key.startsWith("notify")) setNotify(key, value);
    else setSetting(key, value);
  }

  function setTheme(key) {
    applyTheme(key);
    setSetting("theme", themeOf(key).key);
    renderSettings();
    const btn = $("themeBtn");
    if (btn) btn.focus({ preventScroll: true });
  }

  function renderThemeMenu() {
    const menu = document.getElementById("themeMenu");
    if (!menu) return;
    const cur = themeOf(state.settings.theme).key;
    menu.innerHTML = THEMES.map(
      (th) =>
        '<div class="theme-opt" role="option" tabindex="-1" data-theme-key="' + th.key + '" aria-selected="' + (th.key === cur) +
        '"><span class="swatch" style="background:' + th.swatch + '"></span><span>' + esc(lang() === "fa" ? th.fa : th.name) +
        "</span>" + icon("check") + "</div>"
    ).join("");
  }

  function toggleThemeMenu() {
    if (document.getElementById("themeMenu")) {
      closeThemeMenu();
      return;
    }
    const btn = $("themeBtn");
    if (!btn) return;
    const menu = document.createElement("div");
    menu.id = "themeMenu";
    menu.className = "theme-menu";
    menu.setAttribute("role", "listbox");
    menu.setAttribute("aria-label", t("theme"));
    document.body.appendChild(menu);
    renderThemeMenu();
    const r = btn.getBoundingClientRect();
    menu.style.minWidth = r.width + "px";
    menu.style.top = r.bottom + 6 + "px";
    if (document.body.getAttribute("dir") === "rtl") menu.style.left = r.left + "px";
    else menu.style.left = Math.max(8, r.right - menu.offsetWidth) + "px";
    btn.setAttribute("aria-expanded", "true");
    btn.setAttribute("aria-controls", "themeMenu");
    // The list lives at the top layer of the page; for assistive technology
    // it belongs to the dialog.
    const dd = $("themeDd");
    if (dd) dd.setAttribute("aria-owns", "themeMenu");
    const opt = menu.querySelector('[aria-selected="true"]') || menu.querySelector(".theme-opt");
    if (opt) opt.focus({ preventScroll: true });
  }

  function closeThemeMenu() {
    const menu = document.getElementById("themeMenu");
    if (menu) menu.remove();
    const btn = $("themeBtn");
    if (btn) {
      btn.setAttribute("aria-expanded", "false");
      btn.removeAttribute("aria-controls");
    }
    const dd = $("themeDd");
    if (dd) dd.removeAttribute("aria-owns");
  }

  async function loadCacheInfo() {
    try {
      const info = await call("CacheInfo");
      if (info && typeof info === "object") state.cacheInfo = info;
    } catch (e) {
      // Shown again on the next occasion.
    }
  }

  async function sendTestToast() {
    let answer;
    try {
      answer = await call("NotifyTest", "Pelora News", t("notifyOnHint"), "", "", TEST_LINK);
    } catch (e) {
      answer = e && e.message ? e.message : String(e);
    }
    if (answer) toast("error", t("notifyTestFailed"), String(answer));
    else toast("success", t("toastSent"));
  }

  async function clearImageCache() {
    try {
      await call("RebuildCache");
    } catch (e) {
      return;
    }
    toast("success", t("cacheCleared"));
    loadCacheInfo();
  }

  // ---------- Brand mark ----------
  function drawBrand() {
    $("brandMark").innerHTML =
      '<svg viewBox="0 0 30 30" aria-hidden="true">' +
      '<path d="M5 2.5h14.5L25 8v19.5H5z" fill="#fff"/>' +
      '<path d="M19.5 2.5V8H25z" fill="#d9d9d9"/>' +
      '<rect x="8" y="6" width="9.5" height="2.6" rx=".6" style="fill:var(--primary)"/>' +
      '<rect x="8" y="11" width="6.5" height="5.5" rx=".8" style="fill:var(--primary)"/>' +
      '<g style="fill:var(--primary)" opacity=".8">' +
      '<rect x="16" y="11" width="6" height="1.3" rx=".65"/><rect x="16" y="13.1" width="4.5" height="1.3" rx=".65"/>' +
      '<rect x="16" y="15.2" width="5.5" height="1.3" rx=".65"/><rect x="8" y="19" width="14" height="1.3" rx=".65"/>' +
      '<rect x="8" y="21.6" width="11.5" height="1.3" rx=".65"/><rect x="8" y="24.2" width="13" height="1.3" rx=".65"/>' +
      '</g></svg>';
  }

  // ---------- Wiring ----------
  function inTextField(el) {
    if (!el) return false;
    const tag = el.tagName;
    return tag === "INPUT" || tag === "TEXTAREA" || el.isContentEditable;
  }

  function onDocumentClick(ev) {
    const target = ev.target;
    if (!(target instanceof Element)) return;

    // The theme list closes on any click outside the dropdown.
    const menu = document.getElementById("themeMenu");
    if (menu && !target.closest("#themeMenu") && !target.closest("#themeBtn")) closeThemeMenu();

    const save = target.closest("[data-save]");
    if (save && save.id !== "btnReaderSave") {
      ev.preventDefault();
      ev.stopPropagation();
      toggleSave(save.getAttribute("data-save"));
      return;
    }
    const open = target.closest("[data-open]");
    if (open) {
      openArticle(open.getAttribute("data-open"));
      return;
    }
    const src = target.closest("[data-src-open]");
    if (src) {
      const input = $("searchInput");
      input.value = src.getAttribute("data-src-open") || "";
      $("searchClear").hidden = input.value === "";
      clearTimeout(searchTimer);
      runSearch(input.value);
      return;
    }
    const nav = target.closest("[data-go]");
    if (nav) {
      go(nav.getAttribute("data-go"));
      return;
    }
    const langBtn = target.closest(".lang-opt");
    if (langBtn) {
      const code = langBtn.dataset.lang === "fa" ? "fa" : "en";
      applyLang(code);
      callInOrder("settings", "SetSetting", "lang", code);
      return;
    }
    if (target.closest(".brand")) {
      go("home");
      return;
    }
    const sw = target.closest(".switch[data-key]");
    if (sw) {
      const on = !sw.classList.contains("on");
      sw.classList.toggle("on", on);
      sw.setAttribute("aria-checked", on ? "true" : "false");
      writeControl(sw.dataset.key, on);
      return;
    }
    const tab = target.closest("#settingsTabs .nav-tab");
    if (tab) {
      settingsTab = tab.dataset.tab || "look";
      renderSettings();
      return;
    }
    if (target.closest("#themeBtn")) {
      toggleThemeMenu();
      return;
    }
    const opt = target.closest(".theme-opt");
    if (opt) {
      setTheme(opt.dataset.themeKey);
      return;
    }
    if (target.closest("[data-reader-open]")) {
      openExternal(readerTarget);
      return;
    }
    if (target.id === "settingsOverlay") {
      closeSettings();
      return;
    }
    if (target.closest("#btnTestToast")) {
      sendTestToast();
      return;
    }
    if (target.closest("#btnClearCache")) {
      clearImageCache();
    }
  }

  function onKeyDown(ev) {
    const active = document.activeElement;
    // Keyboard inside the theme list.
    if (active && active.classList && active.classList.contains("theme-opt")) {
      const opts = Array.from(document.querySelectorAll("#themeMenu .theme-opt"));
      const i = opts.indexOf(active);
      if (ev.key === "ArrowDown" || ev.key === "ArrowUp" || ev.key === "Home" || ev.key === "End") {
        ev.preventDefault();
        let j = i;
        if (ev.key === "ArrowDown") j = Math.min(opts.length - 1, i + 1);
        else if (ev.key === "ArrowUp") j = Math.max(0, i - 1);
        else if (ev.key === "Home") j = 0;
        else j = opts.length - 1;
        opts[j].focus();
        return;
      }
      if (ev.key === "Enter" || ev.key === " ") {
        ev.preventDefault();
        setTheme(active.dataset.themeKey);
        return;
      }
      if (ev.key === "Tab") closeThemeMenu();
    }
    if (ev.key === "Escape") {
      const hadMenu = !!document.getElementById("themeMenu");
      closeThemeMenu();
      if (active && active.id === "searchInput") clearSearch();
      if (!$("reader").hidden) closeReader();
      else if (!$("settingsOverlay").hidden) closeSettings();
      if (hadMenu && !$("settingsOverlay").hidden) {
        const btn = $("themeBtn");
        if (btn) btn.focus({ preventScroll: true });
      }
      return;
    }
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    if (inTextField(active)) return;
    if ((ev.key === "Enter" || ev.key === " ") && active && active.hasAttribute && active.hasAttribute("data-open")) {
      ev.preventDefault();
      openArticle(active.getAttribute("data-open"));
      return;
    }
    if (ev.key === "Enter" && active && active.classList && active.classList.contains("brand")) {
      go("home");
      return;
    }
    if (ev.key === "/") {
      ev.preventDefault();
      $("searchInput").focus();
    } else if (ev.key === "r" || ev.key === "R") {
      ev.preventDefault();
      pressRefresh();
    } else if (ev.key === ",") {
      ev.preventDefault();
      openSettings();
    }
  }

  function onSliderInput(ev) {
    const el = ev.target;
    if (!(el instanceof HTMLInputElement) || !el.classList.contains("slider")) return;
    const key = el.dataset.key;
    let v = parseInt(el.value, 10);
    if (!(v >= 1)) v = key.startsWith("notify") ? 1 : Number(el.min) || 1;
    const out = el.parentElement && el.parentElement.querySelector(".slider-val");
    if (out) out.textContent = sliderText(key, v);
    writeControl(key, key.startsWith("notify") ? el.value : v);
  }

  function wire() {
    document.addEventListener("click", onDocumentClick);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("input", onSliderInput);
    $("searchInput").addEventListener("input", onSearch);
    $("searchClear").addEventListener("click", () => {
      clearSearch();
      $("searchInput").focus();
    });
    $("btnRefresh").addEventListener("click", pressRefresh);
    $("btnSettings").addEventListener("click", openSettings);
    $("btnCloseSettings").addEventListener("click", closeSettings);
    $("btnMore").addEventListener("click", () => {
      state.expanded = !state.expanded;
      render();
      if (!state.expanded) $("content").scrollTop = 0;
    });
    $("content").addEventListener("scroll", onContentScroll, { passive: true });
    $("readerScroll").addEventListener("scroll", onReaderScroll, { passive: true });
    $("btnBack").addEventListener("click", closeReader);
    $("btnReaderClose").addEventListener("click", closeReader);
    $("btnReaderOpen").addEventListener("click", () => openExternal(readerTarget));
    $("btnReaderSave").addEventListener("click", () => {
      if (readerArticle) toggleSave(readerArticle.id);
    });
    $("settingsBody").addEventListener("scroll", closeThemeMenu, { passive: true });
    window.addEventListener("resize", closeThemeMenu);
    $("wf-min").addEventListener("click", () => call("WinMinimize").catch(() => {}));
    $("wf-max").addEventListener("click", () => call("WinMaximize").catch(() => {}));
    $("wf-close").addEventListener("click", () => call("WinClose").catch(() => {}));
    document.querySelector(".winframe-drag").addEventListener("dblclick", () => call("WinMaximize").catch(() => {}));
  }

  // ---------- Boot ----------
  async function boot() {
    let boot;
    try {
      boot = await call("Bootstrap");
      if (!boot || typeof boot !== "object") throw new Error("empty start-up record");
    } catch (e) {
      $("view").innerHTML =
        '<div class="empty error">' + icon("close") + "<h3>Backend unavailable</h3><p>" + esc(e && e.message ? e.message : e) + "</p></div>";
      return;
    }
    state.categories = Array.isArray(boot.categories) ? boot.categories.slice().sort((a, b) => (a.order || 0) - (b.order || 0)) : [];
    state.settings = Object.assign({}, boot.settings && typeof boot.settings === "object" ? boot.settings : DEFAULT_SETTINGS);
    if (!state.settings.lang) state.settings.lang = "en";
    state.saved = {};
    (Array.isArray(boot.saved) ? boot.saved : []).forEach((a) => {
      if (a && a.id) state.saved[a.id] = a;
    });
    state.read = new Set(Array.isArray(boot.read) ? boot.read : []);
    state.version = boot.version || "";
    try {
      const n = await call("GetNotification");
      if (n && typeof n === "object") Object.assign(state.notify, n);
    } catch (e) {
      // Defaults stay.
    }

    applyTheme(state.settings.theme || "pelora");
    setAccent();
    setDirection();
    translateMarked();
    markLangButtons();
    setOnline(state.settings.autoRefresh !== false);
    renderSettings();

    renderSidebar();
    renderHead();
    renderTicker(Array.isArray(boot.ticker) ? boot.ticker : []);
    restartTimers();
    render();

    (async () => {
      try {
        const live = await call("LoadCategory", "live", true);
        state.cache.live = (live && Array.isArray(live.articles) && live.articles) || [];
        if (state.current === "live") render();
      } catch (e) {
        // Retried by the next natural occasion.
      }
      try {
        if (state.current === "home") {
          const home = await call("LoadCategory", "home", true);
          state.cache.home = (home && Array.isArray(home.articles) && home.articles) || [];
        }
      } catch (e) {
        // Retried by the next natural occasion.
      }
      try {
        const health = await call("SourceHealth");
        state.health = Array.isArray(health) ? health : [];
      } catch (e) {
        // Retried by the next natural occasion.
      }
      renderSidebar();
      renderHead();
      if (state.current === "home") render();
      updateSourceStat();
      loadCacheInfo();
      try {
        const list = await call("Ticker");
        if (Array.isArray(list) && list.length) renderTicker(list);
      } catch (e) {
        // Retried by the live poll.
      }
    })();

    const host = window.peloraHost;
    if (host && typeof host.on === "function") {
      host.on("breaking", onBreaking);
      host.on("live_stats", onLiveStats);
      host.on("category_update", onCategoryUpdate);
    }
  }

  drawBrand();
  wire();
  boot();
})();
