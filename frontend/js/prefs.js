// The settings record: the start-up record's settings (or the defaults), the
// page's own changes written into it and sent to the backend in order, and
// listeners that apply a change across the page (timers, pill, views).

import { callInOrder } from "./host.js";

export const DEFAULT_SETTINGS = Object.freeze({
  theme: "pelora",
  lang: "en",
  refreshInterval: 90,
  perCategory: 60,
  showImages: true,
  autoRefresh: true,
  translateNews: true,
  dataSaver: false,
});

let record = Object.assign({}, DEFAULT_SETTINGS);
const listeners = [];

export function settings() {
  return record;
}

// Takes the start-up record's settings; the defaults when it carries none.
export function loadSettings(fromBoot) {
  record = Object.assign({}, fromBoot && typeof fromBoot === "object" ? fromBoot : DEFAULT_SETTINGS);
  if (!record.lang) record.lang = "en";
}

// How many stories a desk keeps when a background wave arrives.
export function perCategory() {
  return Number(record.perCategory) || 60;
}

export function onSettingChange(fn) {
  listeners.push(fn);
}

// Stores a value, sends it as text ("true"/"false", the number, or the key
// itself) and tells the listeners.
export function setSetting(key, value) {
  record[key] = value;
  const text = typeof value === "boolean" ? (value ? "true" : "false") : String(value);
  callInOrder("settings", "SetSetting", key, text);
  if (key === "refreshInterval") callInOrder("settings", "SetRefreshInterval", Number(value));
  for (const fn of listeners) fn(key, value);
}
