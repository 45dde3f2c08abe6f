// Pure helpers of the page: the escaping markup template, times and clock
// text, publisher tiles (hue and initials), byte sizes and slider readouts.
// Nothing here touches the document or the backend, so node tests them as
// they are (e2e/unit/format.test.mjs).

// HTML-escapes a value for insertion; a missing value becomes empty text.
export function esc(value) {
  if (value === undefined || value === null) return "";
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// Markup that is already safe: built by html`...` or marked with raw().
class SafeHTML {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

// Marks text as markup to insert as it is (the reader body, which the
// extractor produced, and nothing that came from a feed).
export function raw(text) {
  return new SafeHTML(text === undefined || text === null ? "" : String(text));
}

function piece(value) {
  if (value instanceof SafeHTML) return value.text;
  if (Array.isArray(value)) return value.map(piece).join("");
  if (value === undefined || value === null || value === false) return "";
  return esc(value);
}

// The one way the page builds markup: every interpolated value is escaped,
// except markup made by html`...` itself or raw(); lists are joined, and
// undefined, null and false leave nothing (so `${cond && html`...`}` works).
export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + strings[i + 1];
  return new SafeHTML(out);
}

// A point in time from its RFC 3339 text; null when missing or unreadable.
export function parseTime(text) {
  if (!text) return null;
  const d = new Date(text);
  const ms = d.getTime();
  // The zero time of the backend stands for unknown or never.
  if (isNaN(ms) || d.getUTCFullYear() <= 1) return null;
  return d;
}

// The age of a publication time: the word for now under a minute (and for a
// time in the future), then whole minutes, hours and days, then the date;
// numbers in the locale's digits, as the date is.
export function relTime(text, nowMs, nowWord, locale) {
  const d = parseTime(text);
  if (!d) return "";
  const sec = (nowMs - d.getTime()) / 1000;
  const digits = (n) => Math.floor(n).toLocaleString(locale, { useGrouping: false });
  if (sec < 60) return nowWord;
  if (sec < 3600) return digits(sec / 60) + "m";
  if (sec < 86400) return digits(sec / 3600) + "h";
  if (sec < 7 * 86400) return digits(sec / 86400) + "d";
  return d.toLocaleDateString(locale, { day: "numeric", month: "short" });
}

// Day, short month, hour and minute; empty for an unreadable time.
export function fullTime(text, locale) {
  const d = parseTime(text);
  if (!d) return "";
  return d.toLocaleString(locale, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hour12: false });
}

// A publication time as a page states it (the reader's `published`): the
// full time when it is a date with a time of day, else the text as it came.
export function readerTime(text, locale) {
  const value = String(text || "").trim();
  if (!/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(value)) return value;
  return fullTime(value, locale) || value;
}

// The clock of the header: 24-hour local time with seconds.
export function clockText(date, locale) {
  return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
}

// When a stored copy was made: the hour and minute on the same day, with the
// date on another day; empty for an unknown time.
export function storedAt(text, nowMs, locale) {
  const d = parseTime(text);
  if (!d) return "";
  const now = new Date(nowMs);
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (sameDay) return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", hour12: false });
  return fullTime(text, locale);
}

// The hue of a publisher's tile: h = (h * 31 + code unit) mod 2^32 over the
// name's UTF-16 code units, then mod 360.
export function hue(name) {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) % 4294967296;
  return h % 360;
}

// The first character of each of the first two words, upper-cased; "N" when
// there are none.
export function initials(name) {
  const words = String(name || "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2);
  const s = words
    .map((w) => Array.from(w)[0] || "")
    .join("")
    .toUpperCase();
  return s || "N";
}

// Above 1 MiB in mebibytes with one decimal, else whole kibibytes (at least 1).
export function formatBytes(n) {
  const b = Number(n) || 0;
  if (b > 1048576) return (b / 1048576).toFixed(1) + " MB";
  return Math.max(1, Math.round(b / 1024)) + " KB";
}

// A slider's readout: seconds with "s", minutes with "m", counts bare.
export function sliderText(key, value) {
  if (key === "refreshInterval") return value + "s";
  if (key === "notifyMinInterval") return value + "m";
  return String(value);
}

// Characters (code points), not UTF-16 units.
export function charCount(text) {
  return Array.from(text || "").length;
}

// The first `max` characters of a text, with an ellipsis when it was longer.
export function cutText(text, max) {
  const chars = Array.from(String(text || ""));
  return chars.length > max ? chars.slice(0, max).join("").trimEnd() + "…" : chars.join("");
}

// Fills "%s" markers of an interface text in order.
export function fill(text, ...values) {
  let i = 0;
  return String(text).replace(/%s/g, () => (i < values.length ? String(values[i++]) : ""));
}
