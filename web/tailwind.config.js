// The dashboard's stylesheet holds the utility classes its templates use.
module.exports = {
  content: {
    relative: true,
    files: ["./templates/*.html"],
  },
};
