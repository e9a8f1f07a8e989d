// The published page's script, shared by the six designs. The design sets window.BCX before it:
//   theme          the design's own theme ("light" or "dark")
//   gap, target    the row layout's gap and target row height, in pixels
//   step, every    reveal delay: (index mod every) * step milliseconds
//   margin         how far (pixels) a reveal element must be inside the viewport's bottom
//   effect         the design's extra effect: "letters", "drift", "words", "ticker" or ""
//   panoFromFile   whether a panorama is tried on a page opened from a file
//   siteUrl, title, email   settings as plain text (script literals)
(function () {
  'use strict';
  var cfg = window.BCX || {};
  var doc = document;
  var root = doc.documentElement;
  var reduced = !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  var fromFile = location.protocol === 'file:';
  // Where the mail script cannot answer: a page opened from disk or the local preview.
  var notPublished = fromFile || location.hostname === '127.0.0.1';
  var SHARE_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="18" cy="5" r="2.6" fill="currentColor"/>' +
    '<circle cx="6" cy="12" r="2.6" fill="currentColor"/><circle cx="18" cy="19" r="2.6" fill="currentColor"/>' +
    '<path d="M8.3 10.8 15.7 6.2M8.3 13.2l7.4 4.6" stroke="currentColor" stroke-width="1.8"/></svg>';

  function make(tag, className, text) {
    var node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function each(selector, fn) {
    Array.prototype.forEach.call(doc.querySelectorAll(selector), fn);
  }
  function later(fn, ms) {
    return window.setTimeout(fn, ms);
  }

  // ---- Light and dark --------------------------------------------------------------------
  var toggle = doc.getElementById('themeToggle');
  function applyTheme(theme) {
    root.setAttribute('data-theme', theme);
    if (toggle) toggle.textContent = theme === 'dark' ? '\u2600' : '\u263E';
  }
  var initialTheme = root.getAttribute('data-theme');
  applyTheme(initialTheme === 'dark' || initialTheme === 'light' ? initialTheme : cfg.theme || 'light');
  if (toggle) {
    toggle.addEventListener('click', function () {
      var next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
      applyTheme(next);
      try {
        localStorage.setItem('bcx-theme', next);
      } catch (e) {
        // storage refused (private mode, a file page): the choice lasts for this visit
      }
    });
  }

  // ---- Mail script ---------------------------------------------------------------------------
  // Posts form fields to contact.php; answers true only for an OK status with {"ok": true}.
  function post(fields) {
    var body = new URLSearchParams();
    Object.keys(fields).forEach(function (key) { body.append(key, fields[key]); });
    return fetch('contact.php', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
    }).then(function (response) {
      if (!response.ok) return false;
      return response.json().then(function (answer) { return !!answer && answer.ok === true; });
    }).catch(function () { return false; });
  }

  // ---- Photo figures -------------------------------------------------------------------------
  var figures = Array.prototype.slice.call(doc.querySelectorAll('figure[data-full]'));

  function shareLink(full) {
    if (cfg.siteUrl) return cfg.siteUrl + '/' + full.replace(/^\.?\//, '');
    return new URL(full, location.href).href;
  }

  // ---- Lightbox ------------------------------------------------------------------------------
  var lb = doc.getElementById('lb');
  var lbImg = doc.getElementById('lb-img');
  var lbPano = doc.getElementById('lb-pano');
  var lbCap = doc.getElementById('lb-cap');
  var current = 0;
  var viewer = null;

  function closePanorama() {
    if (viewer) {
      try {
        viewer.destroy();
      } catch (e) {
        // a viewer that failed half-way may not destroy cleanly; it is dropped all the same
      }
      viewer = null;
    }
    lbPano.textContent = '';
    lbPano.hidden = true;
    lbImg.hidden = false;
  }

  function openAt(index) {
    current = index;
    var figure = figures[index];
    var full = figure.getAttribute('data-full') || '';
    lbCap.textContent = figure.getAttribute('data-cap') || '';
    closePanorama();
    var panorama = figure.getAttribute('data-p360') === '1' && window.pannellum &&
      (!fromFile || cfg.panoFromFile);
    if (panorama) {
      lbImg.hidden = true;
      lbImg.removeAttribute('src');
      lbPano.hidden = false;
      var showFlat = function () {
        closePanorama();
        lbImg.src = full;
      };
      try {
        var opened = window.pannellum.viewer(lbPano, {
          type: 'equirectangular',
          panorama: new URL(full, location.href).href,
          autoLoad: true,
          showControls: true,
          backgroundColor: [0, 0, 0],
        });
        viewer = opened;
        opened.on('error', function () {
          if (viewer === opened) showFlat();
        });
      } catch (e) {
        showFlat();
      }
    } else {
      lbImg.src = full;
    }
    lb.classList.add('open');
  }

  function closeLightbox() {
    lb.classList.remove('open');
    lbImg.removeAttribute('src');
    closePanorama();
  }

  function move(step) {
    if (!figures.length) return;
    openAt((current + step + figures.length) % figures.length);
  }

  figures.forEach(function (figure, index) {
    figure.addEventListener('click', function () { openAt(index); });
  });
  lb.querySelector('.x').addEventListener('click', closeLightbox);
  lb.querySelector('.p').addEventListener('click', function () { move(-1); });
  lb.querySelector('.n').addEventListener('click', function () { move(1); });
  lb.addEventListener('click', function (event) {
    if (event.target === lb || event.target.classList.contains('lb-stage')) closeLightbox();
  });

  var touchX = 0;
  var touchY = 0;
  lb.addEventListener('touchstart', function (event) {
    var touch = event.changedTouches[0];
    touchX = touch.clientX;
    touchY = touch.clientY;
  }, { passive: true });
  lb.addEventListener('touchend', function (event) {
    if (!lbPano.hidden) return;  // the panorama takes drags for looking around
    var touch = event.changedTouches[0];
    var dx = touch.clientX - touchX;
    var dy = touch.clientY - touchY;
    if (Math.abs(dx) > 60 && Math.abs(dx) > 1.5 * Math.abs(dy)) move(dx < 0 ? 1 : -1);
  });

  // ---- Share dialog --------------------------------------------------------------------------
  var shareModal = null;
  var sharing = { link: '', cap: '' };

  function field(id) {
    return doc.getElementById(id);
  }

  function hideShare() {
    if (shareModal) shareModal.classList.remove('on');
  }

  function buildShare() {
    shareModal = make('div', 'gx-modal');
    shareModal.innerHTML =
      '<div class="gx-card" role="dialog" aria-modal="true" aria-labelledby="gxTitle">' +
      '<img id="gxImg" alt=""><h3 id="gxTitle">Share this photo</h3><p id="gxCap"></p>' +
      '<input id="gxTo" type="email" placeholder="Friend\'s email" autocomplete="email">' +
      '<textarea id="gxMsg" placeholder="Add a note..."></textarea>' +
      '<div class="gx-actions"><button type="button" id="gxSend">Send</button>' +
      '<button type="button" id="gxCopy">Copy link</button>' +
      '<button type="button" id="gxNat">More...</button></div></div>';
    doc.body.appendChild(shareModal);
    shareModal.addEventListener('click', function (event) {
      if (event.target === shareModal) hideShare();
    });
    var send = field('gxSend');
    var copy = field('gxCopy');
    var native = field('gxNat');
    var to = field('gxTo');
    var note = field('gxMsg');
    if (!navigator.share) native.remove();

    send.addEventListener('click', function () {
      var address = to.value.trim();
      if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address)) {
        to.style.outline = '2px solid #e5484d';
        to.focus();
        later(function () { to.style.outline = ''; }, 1500);
        return;
      }
      send.disabled = true;
      send.textContent = 'Sending...';
      var restore = function () {
        send.disabled = false;
        send.textContent = 'Send';
      };
      post({ kind: 'share', to: address, msg: note.value.trim(), url: sharing.link, cap: sharing.cap })
        .then(function (sent) {
          if (sent) {
            send.textContent = 'Sent \u2713';
            to.value = '';
            note.value = '';
            later(function () {
              restore();
              hideShare();
            }, 1200);
          } else {
            send.textContent = notPublished ? 'Works once published' : 'Failed - use Copy link';
            later(restore, 2400);
          }
        });
    });

    copy.addEventListener('click', function () {
      var link = sharing.link;
      var copied = navigator.clipboard && navigator.clipboard.writeText
        ? navigator.clipboard.writeText(link)
        : Promise.reject(new Error('no clipboard'));
      copied.catch(function () {
        // Pages that are not served securely have no clipboard interface.
        var area = make('textarea');
        area.value = link;
        area.style.position = 'fixed';
        area.style.opacity = '0';
        doc.body.appendChild(area);
        area.select();
        try {
          doc.execCommand('copy');
        } catch (e) {
          // nothing more to try
        }
        area.remove();
      }).then(function () {
        copy.textContent = 'Copied!';
        later(function () { copy.textContent = 'Copy link'; }, 1400);
      });
    });

    native.addEventListener('click', function () {
      navigator.share({ title: cfg.title, text: sharing.cap, url: sharing.link }).catch(function () {});
    });
  }

  function openShare(figure) {
    if (!shareModal) buildShare();
    var full = figure.getAttribute('data-full') || '';
    sharing = { link: shareLink(full), cap: figure.getAttribute('data-cap') || '' };
    field('gxImg').src = full;
    field('gxCap').textContent = sharing.cap;
    shareModal.classList.add('on');
  }

  figures.forEach(function (figure) {
    var button = make('button', 'share-btn');
    button.type = 'button';
    button.title = 'Share this photo';
    button.setAttribute('aria-label', 'Share this photo');
    button.innerHTML = SHARE_ICON;
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      openShare(figure);
    });
    figure.appendChild(button);
  });

  doc.addEventListener('keydown', function (event) {
    if (shareModal && shareModal.classList.contains('on')) {
      if (event.key === 'Escape') hideShare();
      return;
    }
    if (!lb.classList.contains('open')) return;
    if (event.key === 'Escape') closeLightbox();
    else if (event.key === 'ArrowLeft') move(-1);
    else if (event.key === 'ArrowRight') move(1);
  });

  // ---- Contact form --------------------------------------------------------------------------
  var form = doc.getElementById('cform');
  if (form) {
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var name = field('cf-name').value.trim();
      var email = field('cf-email').value.trim();
      var message = field('cf-msg').value.trim();
      if (!name || !email || !message) {
        window.alert('Please fill in all fields.');
        return;
      }
      var button = form.querySelector('.cf-send');
      var label = button.textContent;
      button.disabled = true;
      button.textContent = 'Sending...';
      var note = form.parentNode.querySelector('.cf-note');
      if (!note) {
        note = make('p', 'cf-note');
        form.insertAdjacentElement('afterend', note);
      }
      post({ name: name, email: email, message: message }).then(function (sent) {
        if (sent) {
          button.textContent = 'Message sent \u2713';
          form.reset();
          note.textContent = '';
          later(function () {
            button.disabled = false;
            button.textContent = label;
          }, 3000);
          return;
        }
        button.disabled = false;
        button.textContent = label;
        if (notPublished) {
          note.textContent = 'Preview note: the contact form sends for real once the site is published online.';
        } else {
          note.textContent = 'Sorry - your message could not be sent right now. Please email ';
          var mail = make('a', '', cfg.email || '');
          mail.href = 'mailto:' + (cfg.email || '');
          note.appendChild(mail);
          note.appendChild(doc.createTextNode(' directly.'));
        }
      });
    });
  }

  // ---- Tilt and glare ------------------------------------------------------------------------
  figures.forEach(function (figure) {
    var glare = make('span', 'glare');
    figure.appendChild(glare);
    var image = figure.querySelector('img');
    figure.addEventListener('pointermove', function (event) {
      var box = figure.getBoundingClientRect();
      if (!box.width || !box.height) return;
      var x = (event.clientX - box.left) / box.width;
      var y = (event.clientY - box.top) / box.height;
      glare.style.setProperty('--gx', x * 100 + '%');
      glare.style.setProperty('--gy', y * 100 + '%');
      glare.style.opacity = '1';
      if (!reduced && image) {
        image.style.transform = 'perspective(700px) rotateX(' + (0.5 - y) * 7 + 'deg) rotateY(' +
          (x - 0.5) * 7 + 'deg) scale(1.05)';
      }
    });
    figure.addEventListener('pointerleave', function () {
      glare.style.opacity = '0';
      if (image) image.style.transform = '';
    });
  });

  // ---- Justified rows ------------------------------------------------------------------------
  var GAP = Number(cfg.gap) || 0;
  var TARGET = Number(cfg.target) || 300;
  var grids = [];
  each('[data-rows]', function (grid) {
    var items = Array.prototype.slice.call(grid.querySelectorAll('figure[data-full]'));
    if (items.length >= 2) grids.push({ grid: grid, items: items, width: 0 });
  });

  function ratioOf(figure) {
    var w = Number(figure.getAttribute('data-w')) || 3;
    var h = Number(figure.getAttribute('data-h')) || 2;
    return Math.min(3.2, Math.max(0.45, w / h));
  }

  function layout(entry) {
    var W = entry.grid.clientWidth;
    if (!W || W === entry.width) return;
    entry.width = W;
    entry.grid.classList.add('jrows');
    var rows = [];
    var row = [];
    var sum = 0;
    entry.items.forEach(function (figure) {
      var ratio = ratioOf(figure);
      row.push({ figure: figure, ratio: ratio });
      sum += ratio;
      if ((W - GAP * (row.length - 1)) / sum <= TARGET) {
        rows.push({ items: row, sum: sum, last: false });
        row = [];
        sum = 0;
      }
    });
    if (row.length) rows.push({ items: row, sum: sum, last: true });
    var built = doc.createDocumentFragment();
    rows.forEach(function (r, index) {
      var usable = W - GAP * (r.items.length - 1);
      var height = usable / r.sum;
      if (r.last) height = Math.min(height, 1.35 * TARGET);
      var line = make('div', 'jrow');
      line.style.gap = GAP + 'px';
      if (index > 0) line.style.marginTop = GAP + 'px';
      r.items.forEach(function (item) {
        item.figure.style.width = (usable * item.ratio) / r.sum + 'px';
        var image = item.figure.querySelector('img');
        if (image) {
          image.style.width = '100%';
          image.style.height = height + 'px';
        }
        line.appendChild(item.figure);
      });
      built.appendChild(line);
    });
    entry.grid.textContent = '';
    entry.grid.appendChild(built);
  }

  function layoutAll() {
    grids.forEach(layout);
  }
  layoutAll();
  var resizeTimer = 0;
  function relayoutSoon() {
    window.clearTimeout(resizeTimer);
    resizeTimer = later(layoutAll, 120);
  }
  window.addEventListener('resize', relayoutSoon);
  // A scroll bar that comes or goes changes the width without resizing the window.
  if (window.ResizeObserver) {
    var watcher = new ResizeObserver(relayoutSoon);
    grids.forEach(function (entry) { watcher.observe(entry.grid); });
  }

  // ---- Scroll effects ------------------------------------------------------------------------
  if (reduced) return;
  root.classList.add('fx');

  var bar = doc.getElementById('pbar');
  function updateBar() {
    var scrollable = root.scrollHeight - window.innerHeight;
    bar.style.width = (scrollable > 0 ? Math.min(1, window.scrollY / scrollable) * 100 : 0) + '%';
  }
  window.addEventListener('scroll', updateBar, { passive: true });
  updateBar();

  var reveals = Array.prototype.slice.call(doc.querySelectorAll('.rv'));
  var every = Number(cfg.every) || 8;
  var step = Number(cfg.step) || 50;
  if (window.IntersectionObserver) {
    var observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        entry.target.classList.add('in');
        observer.unobserve(entry.target);
      });
    }, { threshold: 0.08, rootMargin: '0px 0px -' + (Number(cfg.margin) || 0) + 'px 0px' });
    reveals.forEach(function (node, index) {
      node.style.transitionDelay = (index % every) * step + 'ms';
      // Once shown, the element answers the pointer without the reveal's delay.
      node.addEventListener('transitionend', function () { node.style.transitionDelay = ''; }, { once: true });
      observer.observe(node);
    });
  } else {
    reveals.forEach(function (node) { node.classList.add('in'); });
  }

  function splitInto(node, pieces, className, delay) {
    node.textContent = '';
    pieces.forEach(function (piece, index) {
      if (piece === ' ') {
        node.appendChild(doc.createTextNode(' '));
        return;
      }
      var span = make('span', className, piece);
      span.style.animationDelay = delay(index) + 'ms';
      node.appendChild(span);
    });
  }

  if (cfg.effect === 'letters') {
    each('[data-fx="letters"]', function (node) {
      var characters = Array.from(node.textContent).map(function (c) { return /\s/.test(c) ? '\u00A0' : c; });
      splitInto(node, characters, 'ch', function (index) { return index * 38; });
    });
  } else if (cfg.effect === 'words') {
    each('[data-fx="words"]', function (node) {
      var words = node.textContent.trim().split(/\s+/).filter(Boolean);
      var pieces = [];
      words.forEach(function (word, index) {
        if (index) pieces.push(' ');
        pieces.push(word);
      });
      var count = 0;
      splitInto(node, pieces, 'wd', function () { return 150 + 70 * count++; });
    });
    each('.cards figure[data-full]', function (card) {
      card.addEventListener('pointermove', function (event) {
        var box = card.getBoundingClientRect();
        if (!box.width || !box.height) return;
        var x = (event.clientX - box.left) / box.width;
        var y = (event.clientY - box.top) / box.height;
        card.style.transform = 'perspective(900px) rotateX(' + (0.5 - y) * 10 + 'deg) rotateY(' +
          (x - 0.5) * 10 + 'deg) translateY(-4px)';
      });
      card.addEventListener('pointerleave', function () { card.style.transform = ''; });
    });
  } else if (cfg.effect === 'drift') {
    each('[data-fx="drift"]', function (image) {
      var hero = image.parentNode;
      var drift = function () {
        var y = window.scrollY;
        if (y <= hero.offsetHeight) image.style.transform = 'translateY(' + y / 4 + 'px)';
      };
      window.addEventListener('scroll', drift, { passive: true });
      drift();
    });
  } else if (cfg.effect === 'ticker') {
    each('[data-fx="ticker"]', function (node) {
      var text = node.textContent.trim();
      if (!text) return;
      var run = '';
      for (var i = 0; i < 6; i++) run += text + '  \u2022  ';
      var track = make('span', 'tk-track');
      track.appendChild(make('span', 'tk-run', run));
      track.appendChild(make('span', 'tk-run', run));
      node.textContent = '';
      node.appendChild(track);
      node.classList.add('ticking');
    });
  }
})();
