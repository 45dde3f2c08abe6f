// Photographs: every holder with data-img shows its publisher tile until the
// picture's image-cache key is known and the picture has loaded from the
// image endpoint. Keys of pictures already on disk come at once
// (ImageKeysFast); the rest are asked for once per page life (ImageKeys,
// which downloads them). With the data saver on nothing is downloaded for
// the views: pictures already on disk still show, every other card keeps its
// tile (the reader still fetches the picture of a story opened). A missing or
// failing method leaves the tiles.

import { callQuiet } from "./host.js";
import { settings } from "./prefs.js";

const keys = {}; // remote address -> image key
const requested = new Set();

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
  img.addEventListener("load", () => img.classList.add("loaded"), { once: true });
  img.addEventListener(
    "error",
    () => {
      img.remove();
      delete holder.dataset.attached;
    },
    { once: true },
  );
  img.src = "/img/" + encodeURIComponent(key);
}

// Attaches every holder on the page that shows one of the addresses, so a
// view rebuilt while keys were on their way still gets its pictures.
function attachKnown(addresses) {
  const wanted = new Set(addresses);
  document.querySelectorAll("[data-img]").forEach((h) => {
    const url = h.getAttribute("data-img");
    if (wanted.has(url) && keys[url]) attachImage(h, keys[url]);
  });
}

function record(map) {
  const got = [];
  if (!map || typeof map !== "object") return got;
  for (const [url, key] of Object.entries(map)) {
    if (typeof key === "string" && key) {
      keys[url] = key;
      got.push(url);
    }
  }
  return got;
}

export async function hydrateImages(root) {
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
  attachKnown(urls.filter((u) => keys[u]));
  const fast = (await callQuiet("ImageKeysFast", urls)) || {};
  attachKnown(record(fast));
  if (settings().dataSaver === true) return;
  const rest = urls.filter((u) => !fast[u] && !keys[u] && !requested.has(u));
  if (!rest.length) return;
  rest.forEach((u) => requested.add(u));
  attachKnown(record(await callQuiet("ImageKeys", rest)));
}
