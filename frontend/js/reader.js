// The reader: one story full-window. The shell from the feed (source,
// headline, summary) paints at once; the extracted article replaces it when
// OpenArticleWithTitle answers, in Persian when translation is on. Answers for
// a story no longer open are dropped. When the story cannot be read (or the
// backend has no reader), the shell keeps the headline and the summary and
// settles with the reason and the open-original button. Every block of text
// takes the direction, and so the alignment, of its own language.

import { html, raw, readerTime } from "./format.js";
import { call, isMissing, messageOf, openExternal, programStopped } from "./host.js";
import { $, icon, setHTML } from "./dom.js";
import { t, lang, locale, hasOwnText } from "./text.js";
import { isSaved, markRead, toggleSave } from "./library.js";
import { settings } from "./prefs.js";
import { englishOf, known, translateTexts, translationOn, writeKnown } from "./translate.js";
import { lookup } from "./desks.js";
import { when } from "./cards.js";
import { dialogOpened, dialogClosed } from "./focus.js";

const ERROR_KEYS = {
  badLink: "errBadLink",
  googleNews: "errGoogleNews",
  blocked: "errBlocked",
  gone: "errGone",
  rateLimited: "errRateLimited",
  noText: "errNoText",
  notAnArticle: "errNotArticle",
  unreadable: "errUnreadable",
  httpError: "errHttp",
  unreachable: "errUnreachable",
};

let story = null; // the story shown, null while closed
let target = ""; // what the open buttons open
let seq = 0;
const closeListeners = [];

export function onReaderClose(fn) {
  closeListeners.push(fn);
}

export function readerOpen() {
  return !!story;
}

// The reason of a failed read in the interface language: the code's text,
// else the backend's sentence, else the unreachable text.
export function readerErrorText(res) {
  const key = res && ERROR_KEYS[res.errorCode];
  if (key && hasOwnText(key)) return t(key);
  if (res && res.error) return res.error;
  return t("errUnreachable");
}

export function syncReaderSave() {
  const btn = $("btnReaderSave");
  if (!btn || !story) return;
  const on = isSaved(story.id);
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

export function openOriginal() {
  if (target) openExternal(target);
}

export function toggleReaderSave() {
  if (story) toggleSave(story);
}

function endBlock(noteKey) {
  return html`<div class="reader-end"><span>${t(noteKey)}</span><button type="button" class="btn btn-primary" data-reader-open>${t(
    "openOriginal",
  )}</button></div>`;
}

function shellHTML(a) {
  return html`<div class="reader-shell"><div class="kicker"><span class="chip chip-src" dir="auto">${a.source}</span></div><h1 data-tr dir="auto">${
    a.title
  }</h1>${a.summary && html`<p class="lead" data-tr dir="auto">${a.summary}</p>`}<div class="reader-loading"><span class="spinner"></span><span>${t(
    "reading",
  )}…</span></div><div class="shell-lines" aria-hidden="true"><div class="skel w-100"></div><div class="skel w-100"></div><div class="skel w-75"></div><div class="skel w-50"></div></div></div>`;
}

// The shell's headline and summary in Persian.
async function translateShell(mine) {
  if (!translationOn() || !story) return;
  const els = Array.from($("readerArticle").querySelectorAll("[data-tr]"));
  const missing = [];
  els.forEach((el) => {
    const en = englishOf(el);
    if (known(en)) el.textContent = known(en);
    else if (en && !missing.includes(en)) missing.push(en);
  });
  if (!missing.length) return;
  if (!(await translateTexts(missing))) return;
  if (mine !== seq || !story || !$("readerArticle").querySelector(".reader-shell")) return;
  writeKnown(Array.from($("readerArticle").querySelectorAll("[data-tr]")));
}

// The shell settles without the article: the loading parts give way to
// `notice` under the headline and summary, which stay.
function settleShell(notice) {
  const shell = $("readerArticle").querySelector(".reader-shell");
  if (!shell) return;
  shell.querySelectorAll(".reader-loading, .shell-lines").forEach((el) => el.remove());
  shell.classList.add("settled");
  shell.insertAdjacentHTML("beforeend", String(notice));
}

// Why the story could not be read, with the open-original button.
function failureNotice(res) {
  return html`<div class="empty error reader-failed" role="alert">${icon("text")}<h3>${t("failedToOpen")}</h3><p dir="auto">${readerErrorText(
    res,
  )}</p><button type="button" class="btn btn-primary" data-reader-open>${t("openOriginal")}</button></div>`;
}

// The extractor's blocks each take the direction of their own text, so an
// English story in the Persian reader reads left to right, left-aligned.
function directBlocks(root) {
  root.querySelectorAll("p, h2, h3, h4, h5, h6, li, blockquote, figcaption, dd, dt").forEach((el) => {
    if (!el.hasAttribute("dir")) el.setAttribute("dir", "auto");
  });
}

export async function openArticle(id) {
  const a = lookup(id);
  if (!a) return;
  const mine = ++seq;
  const reader = $("reader");
  reader.hidden = false;
  dialogOpened(reader);
  $("readerHost").textContent = a.source || "";
  $("readerTrStatus").hidden = true;
  $("readerScroll").scrollTop = 0;
  $("readerProgress").style.width = "0%";
  target = a.link || "";
  story = a;
  syncReaderSave();
  markRead(a.id);
  setHTML($("readerArticle"), shellHTML(a));
  $("btnBack").focus({ preventScroll: true });
  translateShell(mine);

  let res;
  try {
    res = await call("OpenArticleWithTitle", a.link || "", a.title || "", a.sourceUrl || "");
  } catch (e) {
    if (mine !== seq || !story) return;
    if (isMissing(e)) {
      settleShell(endBlock("readerUnavailable"));
      return;
    }
    res = { error: programStopped() ? t("programStoppedBody") : messageOf(e) };
  }
  if (mine !== seq || !story || reader.hidden) return;
  res = res || { error: "" };
  if (res.error || res.errorCode) {
    target = res.finalUrl && res.finalUrl !== a.link ? res.finalUrl : a.link || "";
    settleShell(failureNotice(res));
    return;
  }
  target = res.finalUrl || a.link || "";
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
      // A backend without translation keeps the English without a note.
      if (!isMissing(e)) note = t("trUnavailable");
    }
    if (mine !== seq || !story || reader.hidden) return;
    $("readerTrStatus").hidden = true;
  }
  setHTML(
    $("readerArticle"),
    html`<div class="kicker"><span class="chip chip-src" dir="auto">${site}</span>${
      res.readMinutes > 0 && html`<span class="chip">${res.readMinutes} ${t("minRead")}</span>`
    }${res.wordCount > 0 && html`<span class="chip">${res.wordCount} ${t("wordsLeft")}</span>`}</div><h1 dir="auto">${title}</h1>${
      desc && html`<p class="lead" dir="auto">${desc}</p>`
    }${note && html`<div class="r-note" dir="auto">${note}</div>`}<div class="r-meta">${res.author && html`<bdi>${res.author}</bdi> • `}<bdi>${
      readerTime(res.published, locale()) || when(a.published)
    }</bdi></div>${
      res.imageKey && settings().showImages !== false && html`<img class="lead-img" alt="" draggable="false" src="/img/${encodeURIComponent(res.imageKey)}">`
    }<div class="reader-body" dir="auto">${raw(body)}</div>${endBlock("openBrowserNote")}`,
  );
  directBlocks($("readerArticle").querySelector(".reader-body"));
  syncReaderSave();
}

// Closes the reader; focus returns to the story it was opened from, in the
// view drawn again by the listeners.
export function closeReader() {
  const reader = $("reader");
  reader.hidden = true;
  story = null;
  seq++;
  $("readerArticle").innerHTML = "";
  for (const fn of closeListeners) fn();
  dialogClosed(reader);
}

export function onReaderScroll() {
  const sc = $("readerScroll");
  const max = sc.scrollHeight - sc.clientHeight;
  $("readerProgress").style.width = (max > 0 ? (sc.scrollTop / max) * 100 : 0) + "%";
}
