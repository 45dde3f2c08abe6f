// Keyboard focus around the page's two dialogs, the reader and the settings
// panel. While a dialog is open everything under it is inert, Tab and
// Shift+Tab cycle through the open dialog's own controls, and closing it
// returns focus to where it was opened from: the same element, or, when the
// view was drawn again meanwhile, the same story in the same part of the
// page. Dialogs may stack (settings over the reader); the top one holds the
// keyboard. Single-threaded, like the page.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const stack = []; // { dialog, opener, story, scope, fallback }

function shown(el) {
  return !!el && el.isConnected && !el.closest("[hidden], [inert]") && el.getClientRects().length > 0;
}

// The controls Tab reaches inside `root`, in document order.
export function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(shown);
}

function top() {
  return stack.length ? stack[stack.length - 1] : null;
}

// Everything but the top dialog is inert: the column of the page and every
// dialog under the top one.
function applyInert() {
  const app = document.getElementById("app");
  if (app) app.inert = stack.length > 0;
  stack.forEach((entry, i) => {
    entry.dialog.inert = i < stack.length - 1;
  });
}

// Marks `dialog` open and remembers what held focus before it (`fallback`
// when that was nothing worth returning to). Opening a dialog already open
// keeps its first opener.
export function dialogOpened(dialog, fallback) {
  if (stack.some((e) => e.dialog === dialog)) return;
  const active = document.activeElement;
  const opener = active && active !== document.body && !dialog.contains(active) ? active : null;
  const story = opener && opener.getAttribute("data-open");
  const scoped = opener && opener.parentElement && opener.parentElement.closest("[id]");
  stack.push({ dialog, opener, story, scope: scoped ? scoped.id : "", fallback: fallback || null });
  applyInert();
}

// Where focus goes back to: the opener while it is still on screen, else the
// same story in the same part of the page (the view and the ticker are drawn
// again while a dialog is open), else the fallback.
function returnTarget(entry) {
  if (shown(entry.opener)) return entry.opener;
  if (entry.story) {
    const root = (entry.scope && document.getElementById(entry.scope)) || document;
    const again = Array.from(root.querySelectorAll("[data-open]")).find(
      (el) => el.getAttribute("data-open") === entry.story && el.hasAttribute("tabindex") && shown(el),
    );
    if (again) return again;
  }
  return shown(entry.fallback) ? entry.fallback : null;
}

// Marks `dialog` closed and, when it held the keyboard, returns focus.
export function dialogClosed(dialog) {
  const at = stack.findIndex((e) => e.dialog === dialog);
  if (at < 0) return;
  const wasTop = at === stack.length - 1;
  const [entry] = stack.splice(at, 1);
  dialog.inert = false;
  applyInert();
  if (!wasTop) return;
  // Focus stays inside the dialog still open under this one, if any.
  const under = top();
  let target = returnTarget(entry);
  if (under && !(target && under.dialog.contains(target))) target = focusables(under.dialog)[0] || null;
  if (target) target.focus({ preventScroll: false });
}

// The dialog that holds the keyboard, or null.
export function topDialog() {
  const entry = top();
  return entry ? entry.dialog : null;
}

// Tab inside an open dialog: the next (Shift: previous) of its controls,
// from the last back to the first. Answers whether the key was taken.
export function cycleFocus(ev) {
  const entry = top();
  if (!entry || ev.key !== "Tab" || ev.ctrlKey || ev.metaKey || ev.altKey) return false;
  const list = focusables(entry.dialog);
  ev.preventDefault();
  if (!list.length) return true;
  const at = list.indexOf(document.activeElement);
  let next;
  if (at < 0) next = ev.shiftKey ? list[list.length - 1] : list[0];
  else next = list[(at + (ev.shiftKey ? list.length - 1 : 1)) % list.length];
  next.focus({ preventScroll: false });
  return true;
}
