// The search page's only script: it shows each result's "复制" button and
// copies the link beside it. Without scripting the buttons stay hidden and
// the link can be selected in its read-only field.
"use strict";

(function () {
  var kLabel = "复制";

  // The clipboard interface exists in secure contexts only (HTTPS, or this
  // machine); a group's server on its local network is reached over plain
  // HTTP, where the selected field is copied the old way.
  function copyField(field) {
    if (navigator.clipboard && window.isSecureContext) {
      return navigator.clipboard.writeText(field.value).catch(function () {
        return copySelection(field);
      });
    }
    return copySelection(field);
  }

  function copySelection(field) {
    field.focus();
    field.select();
    return document.execCommand("copy") ? Promise.resolve() : Promise.reject(new Error("copy"));
  }

  function say(button, text) {
    button.textContent = text;
    window.clearTimeout(button.kelvaneTimer);
    button.kelvaneTimer = window.setTimeout(function () {
      button.textContent = kLabel;
    }, 2000);
  }

  document.querySelectorAll("button[data-copies]").forEach(function (button) {
    var field = document.getElementById(button.getAttribute("data-copies"));
    if (!field) {
      return;
    }
    button.hidden = false;
    button.addEventListener("click", function () {
      copyField(field).then(
        function () {
          say(button, "已复制");
        },
        function () {
          // The link stays selected in its field: Ctrl+C copies it.
          field.focus();
          field.select();
          say(button, "请按 Ctrl+C");
        }
      );
    });
    field.addEventListener("focus", function () {
      field.select();
    });
  });
})();
