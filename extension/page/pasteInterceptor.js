// tovi-vscode paste-screenshot interceptor for code-server terminals.
// Ctrl+V / Cmd+V with an image on the clipboard uploads it to the Bridge extension,
// which stores it in the container; the stored file's path is pasted instead.
(function () {
  try {
    if (window.__paste_screenshot_loaded) return;
    window.__paste_screenshot_loaded = true;

    var API = '/proxy/8821';
    var handling = false;

    function showToast(message, duration) {
      if (duration === undefined) duration = 2500;
      var container = document.getElementById('__ps-toast');
      if (!container) {
        container = document.createElement('div');
        container.id = '__ps-toast';
        container.style.cssText =
          'position:fixed;bottom:24px;right:24px;z-index:999999;display:flex;' +
          'flex-direction:column;gap:6px;pointer-events:none';
        document.body.appendChild(container);
      }
      var toast = document.createElement('div');
      toast.style.cssText =
        'background:#1e1e1e;color:#cccccc;border:1px solid #444;padding:8px 14px;' +
        'border-radius:6px;font-size:13px;font-family:system-ui, sans-serif;' +
        'box-shadow:0 4px 12px rgba(0,0,0,.4);max-width:380px;word-break:break-all;' +
        'opacity:0;transition:opacity 0.2s';
      toast.textContent = String(message);
      container.appendChild(toast);
      requestAnimationFrame(function () {
        toast.style.opacity = '1';
      });
      setTimeout(function () {
        toast.style.opacity = '0';
        setTimeout(function () {
          toast.remove();
        }, 250);
      }, duration);
      return toast;
    }

    function removeToast(toast) {
      if (toast && toast.parentNode) toast.parentNode.removeChild(toast);
    }

    function inTerminal(el) {
      if (!el || !el.classList) return false;
      return el.classList.contains('xterm-helper-textarea') || !!el.closest('.xterm');
    }

    function isTerminalFocused() {
      return inTerminal(document.activeElement);
    }

    // Hands the key press back to the terminal's own paste handling.
    function redispatch(textarea) {
      handling = true;
      try {
        textarea.dispatchEvent(new KeyboardEvent('keydown', {
          key: 'v', code: 'KeyV', keyCode: 86, ctrlKey: true,
          bubbles: true, cancelable: true, composed: true
        }));
      } finally {
        handling = false;
      }
    }

    function pasteText(textarea, text) {
      textarea.focus();
      var data = new DataTransfer();
      data.setData('text/plain', text);
      textarea.dispatchEvent(new ClipboardEvent('paste', {
        clipboardData: data, bubbles: true, cancelable: true
      }));
    }

    async function handleImagePaste(target) {
      var term = target && target.closest ? target.closest('.xterm') : null;
      var textarea = (term && term.querySelector('.xterm-helper-textarea')) || target;

      var items;
      try {
        items = await navigator.clipboard.read();
      } catch (e) {
        redispatch(textarea);
        return;
      }

      var blob = null;
      search: for (var i = 0; i < items.length; i++) {
        var types = items[i].types;
        for (var j = 0; j < types.length; j++) {
          if (types[j].startsWith('image/')) {
            blob = await items[i].getType(types[j]);
            break search;
          }
        }
      }

      if (!blob) {
        var text;
        try {
          text = await navigator.clipboard.readText();
        } catch (e) {
          redispatch(textarea);
          return;
        }
        if (text) pasteText(textarea, text);
        return;
      }

      var uploading = showToast('Uploading screenshot\u2026', 10000);
      try {
        var res = await fetch(API + '/paste-screenshot', {
          method: 'POST',
          headers: { 'Content-Type': blob.type || 'image/png' },
          body: blob
        });
        if (!res.ok) throw new Error('HTTP ' + res.status);
        var answer = await res.json();
        removeToast(uploading);
        if (answer.deduplicated === true) {
          showToast('Duplicate screenshot \u2014 already pasted', 2000);
          return;
        }
        // Typed into the terminal as it stands: only a screenshot's path
        // from our store, never other text (a listener of another user on
        // this port could answer anything).
        if (typeof answer.path !== 'string' || !/^\/tmp\/shots\/screenshot-[0-9]+(-[0-9]+)?\.(png|jpg|webp|gif|bmp)$/.test(answer.path)) {
          throw new Error('the answer is not a screenshot path');
        }
        pasteText(textarea, answer.path);
        showToast('Screenshot pasted: ' + answer.path);
      } catch (err) {
        removeToast(uploading);
        showToast('Upload failed: ' + (err && err.message !== undefined ? err.message : String(err)), 4000);
      }
    }

    // Capture phase: the key is seen before the terminal handles it.
    document.addEventListener('keydown', function (e) {
      if (handling) return;
      if (!(e.ctrlKey || e.metaKey) || (e.key !== 'v' && e.key !== 'V')) return;
      if (!isTerminalFocused()) return;
      e.preventDefault();
      e.stopPropagation();
      handleImagePaste(e.target);
    }, true);

    console.log('[tovi-vscode] Paste screenshot interceptor loaded');
  } catch (err) {
    console.error('[tovi-vscode] Paste screenshot failed:', err);
  }
})();
