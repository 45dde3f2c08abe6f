// Saved stories and read marks: both arrive with the start-up record, change
// here first (the page shows the user's action at once) and are sent to the
// backend in order; failures of those writes are ignored.

import { call, callInOrder } from "./host.js";
import { parseTime } from "./format.js";
import { toast } from "./notices.js";
import { t } from "./text.js";

let saved = {};
let read = new Set();
const listeners = [];

export function loadLibrary(boot) {
  saved = {};
  (boot && Array.isArray(boot.saved) ? boot.saved : []).forEach((a) => {
    if (a && a.id) saved[a.id] = a;
  });
  read = new Set(boot && Array.isArray(boot.read) ? boot.read : []);
}

export function isSaved(id) {
  return !!saved[id];
}

export function savedStory(id) {
  return saved[id] || null;
}

export function savedCount() {
  return Object.keys(saved).length;
}

// Newest publication first.
export function savedList() {
  const time = (a) => (parseTime(a.published) || new Date(0)).getTime();
  return Object.values(saved).sort((a, b) => time(b) - time(a));
}

export function isRead(id) {
  return read.has(id);
}

export function markRead(id) {
  read.add(id);
  call("MarkRead", id).catch(() => {});
}

export function onLibraryChange(fn) {
  listeners.push(fn);
}

// Saves or unsaves a story with the notice of the user's action.
export function toggleSave(article) {
  if (!article) return;
  if (toggleSaved(article)) toast("success", t("savedToast"), article.title);
  else toast("info", t("removedToast"), article.source);
}

// Saves or unsaves a story; answers whether it is saved now.
export function toggleSaved(article) {
  const id = article.id;
  let now;
  if (saved[id]) {
    delete saved[id];
    callInOrder("library", "UnsaveArticle", id);
    now = false;
  } else {
    saved[id] = article;
    callInOrder("library", "SaveArticle", article);
    now = true;
  }
  for (const fn of listeners) fn(id, now);
  return now;
}
